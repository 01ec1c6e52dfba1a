/*
 * Evaluates one cell formula in a single pass. Parse readies calculator and scanner, then the
 * calls run down from Expression through SimpleExpression and Term to Factor, which push operands
 * and run each operation as soon as its operands are there; no tree is built, and the value is
 * what remains in X. The routines share the scanner's current symbol, which a successful routine
 * leaves on the first symbol it did not use, and FStopped, which makes every level return once a
 * code has ended the evaluation. Scanner and calculator know more keywords and operations than the
 * formula grammar uses.
 */
#include "views/GridFormulas.h"

#include "controls/ControlUtils.h"
#include "controls/FStringGridModel.h"
#include "core/Format.h"
#include "core/SIFormats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace GridFormulas {

namespace {

struct TKeyword {
    const char* Name;
    SymbolType Sym;
};

// The keywords, in the order Reset enters them.
constexpr TKeyword Keywords[] = {
    {"CONST", ConstDecl},  {"VAR", VarDecl},       {"ARRAY", ArraySym},    {"BEGIN", BeginSym},
    {"StartSequence", StartSeq}, {"EndSequence", EndSeq}, {"NOT", NotSym}, {"OR", OrSym},
    {"AND", AndSym},       {"END", EndSym},        {"MOD", ModSym},        {"IF", IfSym},
    {"THEN", ThenSym},     {"ELSIF", ElsIfSym},    {"else", ElseSym},      {"WHILE", WhileSym},
    {"DO", DoSym},         {"TO", ToSym},          {"REPEAT", RepSym},     {"UNTIL", UntSym},
    {"FOR", ForSym},       {"TIMES", Times},       {"BOOLEAN", BoolSym},   {"REAL", RealSym},
    {"INTEGER", IntSym},   {"STRING", StrSym},     {"CASE", CaseSym},      {"OF", OfSym},
    {"TEXT", TextType},    {"PARAMETER", ParDecl}, {"PROCEDURE", ProcSym}, {"PROGRAM", PrgSym},
    {"FUNCTION", FuncSym},
};
constexpr int KeywordCount = int(std::size(Keywords));
// TKeywordImage writes one entry per keyword into the fixed-size key table without a bounds check,
// so a longer list has to fail here.
static_assert(KeywordCount <= TSeqScanner::MaxKeys);

int UpCase(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
// Only ASCII letters count. An accented letter cannot start or continue a name, and outside
// strings and comments GetSym answers it with NoSym.
bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(int c) { return c >= '0' && c <= '9'; }

// The name buffer and the key table as Reset leaves them: the keywords
// (folded to upper case) in sorted order, built once. Reset copies it.
struct TKeywordImage {
    std::array<uint16_t, TSeqScanner::BufSize> Buf{};
    std::array<TSeqScanner::TKey, TSeqScanner::MaxKeys> Keys{};
    int Used = 0;  // cells taken by the keywords
    TKeywordImage()
    {
        std::array<std::pair<QByteArray, SymbolType>, KeywordCount> names;
        for (int i = 0; i < KeywordCount; ++i)
            names[size_t(i)] = {QByteArray(Keywords[i].Name).toUpper(), Keywords[i].Sym};
        // By length, then by character codes (the order of Diff).
        std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) {
            // The binary search in FindKey works only while this order agrees with Diff. DO, IF,
            // OF, OR and TO therefore come first, and AND follows them although A sorts before D.
            return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
        });
        for (int i = 0; i < KeywordCount; ++i) {
            const QByteArray& n = names[size_t(i)].first;
            // Pos is the cell of the length, not of the first character. DO fills cells 0 to 2 (2,
            // D, O), so IF starts at cell 3.
            Keys[size_t(i)] = {Used, names[size_t(i)].second};
            Buf[size_t(Used++)] = uint16_t(n.size());
            for (char c : n)
                Buf[size_t(Used++)] = uint16_t(uchar(c));
        }
    }
};

const TKeywordImage& KeywordImage()
{
    // Built at the first call and constant from then on, so every scanner copies from the same
    // image.
    static const TKeywordImage image;
    return image;
}

}  // namespace

// ---- scanner ---------------------------------------------------------------------------------

TSeqScanner::TSeqScanner() { Reset(); }

// ch still holds a character of the previous text after this call, so Reset has to follow before
// the first GetSym.
void TSeqScanner::SetSource(const QString& Text)
{
    FSource = Text;
    FPos = 0;
    prevCh = -2;
}

void TSeqScanner::Reset()
{
    const TKeywordImage& k = KeywordImage();
    // Only the keyword cells are copied. Names of an earlier scan may remain behind them, but id1
    // marks that space as free and ReadName overwrites it.
    std::copy_n(k.Buf.begin(), k.Used, buf.begin());
    KeyTab = k.Keys;
    lastKey = KeywordCount;
    id1 = k.Used;
    idPos = id1;
    Line = 1;
    Colum = 1;
    NrOfChar = 0;
    // The blank primes the scanner: the first GetSym skips it and thereby reads the first
    // character of the text.
    ch = ' ';
    prevCh = -2;
    FPos = 0;
    sym = NoSym;
    ErrorCode = 0;
    SymError = 0;
    ErrorPos = 0;
    lastError = 0;
    ErrorString.clear();
}

void TSeqScanner::GetCh()
{
    // A character handed back was counted when it was first read, so NrOfChar and Colum stay as
    // they are. The mark for "none" is -2 because -1, the end of the text, can be handed back too,
    // as after a text ending in "1.".
    if (prevCh != -2) {
        ch = prevCh;
        prevCh = -2;
        return;
    }
    if (FPos >= FSource.size()) {
        ch = -1;
        return;
    }
    ch = FSource.at(FPos++).unicode();
    ++NrOfChar;
    ++Colum;
}

// SymError lasts only until the next GetSym, while ErrorCode and lastError stay until Reset. A
// caller that wants to know about the current symbol must look at SymError before reading on.
void TSeqScanner::Error(int Code)
{
    ErrorCode = Code;
    SymError = Code;
    lastError = Code;
    ErrorPos = NrOfChar;
}

// On entry ch is the first character not yet used, and on return it is the one after the symbol. A
// "$" at the start of a symbol and unknown characters are the exceptions: they are not consumed,
// so another call meets them again.
void TSeqScanner::GetSym()
{
    SymError = 0;
    for (;;) {
        // The end mark -1 is also less than a blank; without the first test this loop would never
        // finish at the end of the text.
        while (ch != -1 && ch <= ' ') {
            if (ch == '\n') {
                ++Line;
                Colum = 1;
            }
            GetCh();
        }
        if (ch == -1) {
            sym = eof;
            return;
        }
        if (ch == '{') {
            SkipComment(false);
            continue;
        }
        if (ch == '(') {
            // One character of lookahead separates "(" from "(*". For a plain parenthesis ch
            // already stands behind it, so no further read is needed before returning.
            GetCh();
            if (ch == '*') {
                SkipComment(true);
                continue;
            }
            sym = LParen;
            return;
        }
        break;
    }
    auto single = [this](SymbolType s) {
        sym = s;
        GetCh();
    };
    switch (ch) {
    case ')': single(RParen); return;
    case '*': single(MulSym); return;
    case '+': single(Plus); return;
    case ',': single(Comma); return;
    case '-': single(Minus); return;
    case '/': single(DivSym); return;
    case ';': single(Semicolon); return;
    case '[': single(LBrackets); return;
    case ']': single(RBrackets); return;
    case '=': single(Eql); return;
    case '.':
        GetCh();
        sym = PointType;
        if (ch == '.') {
            sym = TwoPoint;
            GetCh();
        }
        return;
    case ':':
        GetCh();
        sym = DoublePoint;
        if (ch == '=') {
            sym = Becomes;
            GetCh();
        }
        return;
    case '<':
        GetCh();
        sym = Lss;
        if (ch == '=') {
            sym = LEq;
            GetCh();
        } else if (ch == '>') {
            sym = NEq;
            GetCh();
        }
        return;
    case '>':
        GetCh();
        sym = Gtr;
        if (ch == '=') {
            sym = GEq;
            GetCh();
        }
        return;
    case '\'': ReadString(); return;
    case '$': return;  // no new symbol; the previous one stays
    default: break;
    }
    if (IsDigit(ch))
        ReadNumber();
    else if (IsLetter(ch) || ch == '_')
        ReadName();
    else
        sym = NoSym;  // not consumed
}

void TSeqScanner::SkipComment(bool Parenthesis)
{
    // ch is "{" or the "*" of "(*".
    GetCh();
    for (;;) {
        // A comment left open runs to the end of the text without an error; GetSym then delivers
        // eof.
        if (ch == -1)
            return;
        if (ch == '\n') {
            ++Line;
            Colum = 1;
        }
        if (!Parenthesis && ch == '}') {
            GetCh();
            return;
        }
        if (Parenthesis && ch == '*') {
            GetCh();
            if (ch == ')') {
                GetCh();
                return;
            }
            // The character after the star has been read but not examined. Going round without
            // another read lets "**)" close the comment, since the second star is tested as a
            // possible end itself.
            continue;
        }
        GetCh();
    }
}

void TSeqScanner::ReadString()
{
    sVal.clear();
    sym = StrConst;
    GetCh();
    for (;;) {
        // Any quote ends the constant; a doubled quote is not an escape but the start of a second
        // string.
        if (ch == '\'') {
            GetCh();
            return;
        }
        // 79 characters followed by a quote still pass; an 80th character is an error and stays in
        // ch unread. The symbol remains StrConst in either case.
        if (ch == -1 || ch == '\r' || sVal.size() >= 79) {
            Error(errString);
            return;
        }
        sVal.append(QChar(char16_t(ch)));
        GetCh();
    }
}

void TSeqScanner::ReadNumber()
{
    // Digits, one ".", one "E" and after it "-".
    char text[64];
    int n = 0;
    bool point = true, exponent = true, minus = false;
    bool tooLong = false;
    for (;;) {
        // The flags say which characters may still follow. In 1.5E-3 the point withdraws itself,
        // and the E withdraws itself and admits the minus; a second point or E ends the number.
        const bool member = IsDigit(ch) || (point && ch == '.') || (exponent && ch == 'E') || (minus && ch == '-');
        if (!member)
            break;
        if (ch == '.')
            point = false;
        if (ch == 'E') {
            exponent = false;
            minus = true;
        }
        // One cell is kept for the closing 0, so 63 characters fit. The rest of a longer number is
        // still read, so that scanning goes on behind it, but the number counts as malformed.
        if (n < int(sizeof(text)) - 1)
            text[n++] = char(ch);
        else
            tooLong = true;
        GetCh();
    }
    if (n > 0 && text[n - 1] == '.') {
        // "1..5" is 1, "..", 5: the point is read again.
        --n;
        // ch holds the character after the point. It waits in prevCh while the point becomes
        // current again, so in "1..5" the next GetSym sees both points and forms TwoPoint.
        prevCh = ch;
        ch = '.';
    }
    text[n] = 0;
    sym = IntNum;
    intVal = 0;
    reVal = 0;
    if (!tooLong) {
        int i = 0;
        // An integer is tried first and must use up the whole text. 12 becomes IntNum; 1.0 stops
        // at its point and 3000000000 exceeds int, so both go on to the double and become ReNum,
        // which SignedInteger does not accept as a cell offset.
        const auto ri = std::from_chars(text, text + n, i);
        if (ri.ec == std::errc() && ri.ptr == text + n) {
            intVal = i;
            reVal = i;
            return;
        }
        double d = 0;
        const auto rd = std::from_chars(text, text + n, d, std::chars_format::general);
        // The whole text must be used here too: "1E" leaves its E over and 1E999 is out of range,
        // so both end as malformed numbers.
        if (rd.ec == std::errc() && rd.ptr == text + n && std::isfinite(d)) {
            sym = ReNum;
            reVal = d;
            return;
        }
    }
    sym = ReNum;
    Error(errMalformedNumber);
}

void TSeqScanner::ReadName()
{
    // Each name is written at the same free cell and replaces the one before unless KeepId moved
    // id1. What idPos points to must therefore be used before the next name is read.
    idPos = id1;
    int p = idPos + 1;
    int len = 0;
    bool full = false;
    // Because digits and "$" continue a name, "C$" arrives as one identifier, and "C1" is one name
    // of length 2, not a name and a number.
    while (IsLetter(ch) || IsDigit(ch) || ch == '_' || ch == '$') {
        if (p < BufSize) {
            buf[size_t(p++)] = uint16_t(IsUpcase ? UpCase(ch) : ch);
            ++len;
        } else {
            full = true;
        }
        GetCh();
    }
    // A name cut off by the end of the buffer is stored with its shortened length and still looked
    // up. With no cell left even for the length, nothing is written.
    if (full || idPos >= BufSize) {
        Error(errBufferFull);
        if (idPos >= BufSize) {
            sym = Ident;
            return;
        }
    }
    buf[size_t(idPos)] = uint16_t(len);
    sym = FindKey(idPos);
}

// Binary search over the first lastKey entries, at most six comparisons for the 33 keywords. The
// name must already have its length cell, since Diff reads that first.
SymbolType TSeqScanner::FindKey(int Pos) const
{
    int lo = 0, hi = lastKey - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int d = Diff(Pos, KeyTab[size_t(mid)].Pos);
        if (d == 0)
            return KeyTab[size_t(mid)].Sym;
        if (d < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return Ident;
}

int TSeqScanner::Diff(int PosA, int PosB) const
{
    if (PosA < 0 || PosB < 0 || PosA >= BufSize || PosB >= BufSize)
        return PosA - PosB;
    const int la = buf[size_t(PosA)], lb = buf[size_t(PosB)];
    if (la != lb)
        return la - lb;
    for (int i = 1; i <= la && PosA + i < BufSize && PosB + i < BufSize; ++i)
        if (buf[size_t(PosA + i)] != buf[size_t(PosB + i)])
            return int(buf[size_t(PosA + i)]) - int(buf[size_t(PosB + i)]);
    return 0;
}

QString TSeqScanner::GetIdent(int Pos) const
{
    if (Pos < 0 || Pos >= BufSize)
        return QString();
    // The length is limited to the cells that follow Pos, so a position that is not the start of a
    // name cannot lead past the buffer.
    const int len = std::min<int>(buf[size_t(Pos)], BufSize - 1 - Pos);
    QString s(len, Qt::Uninitialized);
    for (int i = 0; i < len; ++i)
        s[i] = QChar(char16_t(buf[size_t(Pos + 1 + i)]));
    return s;
}

void TSeqScanner::KeepId()
{
    // After a call id1 lies beyond idPos, so calling again for the same name changes nothing.
    if (idPos >= id1 && idPos < BufSize)
        id1 = std::min(BufSize, idPos + 1 + int(buf[size_t(idPos)]));
}

int TSeqScanner::AddToBuffer(const QString& Name)
{
    // The name needs its characters plus one length cell. As id1 is not moved, the next name read
    // or added overwrites this one.
    if (id1 + 1 + Name.size() > BufSize) {
        Error(errBufferFull);
        return -1;
    }
    buf[size_t(id1)] = uint16_t(Name.size());
    for (qsizetype i = 0; i < Name.size(); ++i)
        buf[size_t(id1 + 1 + i)] = uint16_t(IsUpcase ? UpCase(Name.at(i).unicode()) : Name.at(i).unicode());
    return id1;
}

// ---- calculator ------------------------------------------------------------------------------

THPCalc::THPCalc() : FRandom(std::random_device{}()) {}

void THPCalc::Push(double x)
{
    // Copying starts at the far end so that no level is overwritten before it has moved on.
    Stack[3] = Stack[2];
    Stack[2] = Stack[1];
    Stack[1] = Stack[0];
    Stack[0] = x;
    Input = true;
}

// From 1, 2, 3, 4 (X first) the stack becomes 2, 3, 4, 4.
double THPCalc::Pop()
{
    const double x = Stack[0];
    Stack[0] = Stack[1];
    Stack[1] = Stack[2];
    Stack[2] = Stack[3];
    return x;
}

// Turns IEEE results into error texts: 0 to the power -1 is infinite and gives "Overflow", while
// the arc sine of 2 or the root of a negative number is NaN and gives the other text.
bool THPCalc::PushResult(double r)
{
    if (std::isinf(r)) {
        FError = QStringLiteral("Overflow");
        return false;
    }
    if (std::isnan(r)) {
        FError = QStringLiteral("Invalid floating point operation");
        return false;
    }
    Push(r);
    return true;
}

double THPCalc::ToRadians(double x) const
{
    // A half turn is 180 in hpDeg and 200 in hpGrad; hpRad values pass unchanged.
    switch (TrigMode) {
    case hpDeg: return x * std::numbers::pi / 180;
    case hpGrad: return x * std::numbers::pi / 200;
    case hpRad: break;
    }
    return x;
}

double THPCalc::FromRadians(double x) const
{
    switch (TrigMode) {
    case hpDeg: return x * 180 / std::numbers::pi;
    case hpGrad: return x * 200 / std::numbers::pi;
    case hpRad: break;
    }
    return x;
}

void THPCalc::ExecOp(THPOperation Op)
{
    // Divisors and logarithm arguments up to this size count as zero, so dividing by 1e-13 reports
    // "Divide by 0" instead of giving a huge number.
    constexpr double Zero = 1e-12;
    auto isZero = [](double v) { return std::fabs(v) <= Zero; };
    FError.clear();
    // Saved before anything is popped, so the old X can be fetched back even after a failing
    // operation has consumed its operands. hpLastX itself is left out, otherwise recalling would
    // replace the value it recalls.
    if (Op != hpLastX)
        LastX = Stack[0];
    switch (Op) {
    case hpAdd: case hpSub: case hpMul: case hpDiv: case hpPwr: case hpdPC: {
        // X is the right operand: with 8 pushed before 2, hpDiv gives 8 / 2 = 4.
        const double x = Pop();
        const double y = Pop();
        switch (Op) {
        case hpAdd: PushResult(y + x); break;
        case hpSub: PushResult(y - x); break;
        case hpMul: PushResult(y * x); break;
        case hpDiv:
            if (isZero(x))
                FError = QStringLiteral("Divide by 0");
            else
                PushResult(y / x);
            break;
        case hpPwr: PushResult(std::pow(y, x)); break;
        default:
            if (y == 0)
                FError = QStringLiteral("Divide by 0");
            else
                PushResult((x - y) / y * 100);
            // Change from Y to X in percent: Y = 50 and X = 60 give 20.
            break;
        }
        break;
    }
    case hpEnter: Push(Stack[0]); break;
    case hpExc: std::swap(Stack[0], Stack[1]); break;
    case hpStackDown: {
        // Pop followed by filling the last level makes a rotation: 1, 2, 3, 4 becomes 2, 3, 4, 1.
        // hpStackUp turns it the other way.
        const double x = Pop();
        Stack[3] = x;
        break;
    }
    case hpStackUp: Push(Stack[3]); break;
    case hpLastX: Push(LastX); break;
    case hpRandom: Push(std::uniform_real_distribution<double>(0.0, 1.0)(FRandom)); break;
    case hpFact: Pop(); break;
    case hpPC: {
        const double x = Pop();
        // After the Pop, Stack[0] is the former Y, which is read but stays: Y = 200 and X = 15
        // give X = 30 with 200 still in Y.
        PushResult(x * 0.01 * Stack[0]);
        break;
    }
    case hpToPol: {
        const double x = Pop();
        const double y = Pop();
        // The angle goes first so that the radius ends in X. X = 3 and Y = 4 give X = 5 and, in
        // degrees, Y = 53.13. If the first push fails, the second is left out.
        if (PushResult(FromRadians(std::atan2(y, x))))
            PushResult(std::sqrt(x * x + y * y));
        break;
    }
    case hpToRect: {
        const double r = Pop();
        const double angle = ToRadians(Pop());
        // The reverse order of operands and results: radius 2 in X and 30 degrees in Y give Y = 1
        // and X = 1.732.
        if (PushResult(r * std::sin(angle)))
            PushResult(r * std::cos(angle));
        break;
    }
    default: {
        const double x = Pop();
        switch (Op) {
        case hpPwr10: PushResult(std::pow(10.0, x)); break;
        case hpInv:
            if (isZero(x))
                FError = QStringLiteral("Divide by 0");
            else
                PushResult(1 / x);
            break;
        case hpSin: PushResult(std::sin(ToRadians(x))); break;
        case hpCos: PushResult(std::cos(ToRadians(x))); break;
        case hpTan: PushResult(std::tan(ToRadians(x))); break;
        case hpInvSin: PushResult(FromRadians(std::asin(x))); break;
        case hpInvCos: PushResult(FromRadians(std::acos(x))); break;
        case hpInvTan: PushResult(FromRadians(std::atan(x))); break;
        case hpLn:
            if (isZero(x))
                FError = QStringLiteral("ln(0)");
            else
                PushResult(std::log(x));
            break;
        case hpLog10:
            if (isZero(x))
                FError = QStringLiteral("log(0)");
            else
                PushResult(std::log10(x));
            break;
        case hpCHS: PushResult(-x); break;
        case hpExp: PushResult(std::exp(x)); break;
        case hpSqr: PushResult(x * x); break;
        case hpAbs: PushResult(std::fabs(x)); break;
        case hpInt: PushResult(std::trunc(x)); break;
        case hpFrac: PushResult(x - std::trunc(x)); break;
        case hpSqrt: PushResult(std::sqrt(x)); break;
        case hpToRad: PushResult(x * std::numbers::pi / 180); break;
        case hpToDeg: PushResult(x * 180 / std::numbers::pi); break;
        case hpToHMS: {
            // The result packs minutes and seconds into the decimals: 2.7625 has 45.75 minutes, so
            // it becomes 2 + 0.45 + 0.0045 = 2.4545.
            const double m = (x - std::trunc(x)) * 60;
            PushResult(std::trunc(x) + std::trunc(m) / 100 + (m - std::trunc(m)) * 60 / 10000);
            break;
        }
        case hpToH: {
            const double h = std::trunc(x);
            // Undoes the packing of hpToHMS: 2.4545 gives 45.45, hence 45 minutes and 45 seconds,
            // and 2 + 0.75 + 0.0125 = 2.7625.
            const double f = (x - h) * 100;
            const double mm = std::trunc(f);
            PushResult(h + mm / 60 + (f - mm) * 100 / 3600);
            break;
        }
        default: Push(x); break;
        }
        break;
    }
    }
    Input = true;
}

QString THPCalc::Display()
{
    if (!FError.isEmpty()) {
        // An error text is delivered once; the next call shows X again.
        QString e = FError;
        FError.clear();
        return e;
    }
    const double x = Stack[0];
    const int digits = std::clamp(FixLen, 0, 18);
    switch (Mode) {
    case hpFix:
        // Zero is tested separately because it fails the lower limit; other values outside the
        // range change to exponent form.
        if (x == 0 || (std::fabs(x) > 1e-12 && std::fabs(x) < 1e12))
            return Format(QStringLiteral("%.*f"), digits, x);
        return Format(QStringLiteral("%.*e"), digits + 1, x);
    case hpSci: return Format(QStringLiteral("%.*e"), digits + 1, x);
    case hpEng: {
        const int e = EngExponent(x);
        return Format(QStringLiteral("%.*f"), digits, x / std::pow(10.0, e)) + QLatin1Char('E') + QString::number(e);
    }
    }
    return QString();
}

// ---- parser ----------------------------------------------------------------------------------

TGridParser::TGridParser() { Scanner.SetSource(QString()); }

void TGridParser::SetCode(int Code)
{
    // Nothing after the evaluation stopped counts: a code seen then is
    // only a consequence of stopping.
    if (FStopped)
        return;
    // A reference outside the grid (7) or a cell without a number (11)
    // counts as 0 and the formula goes on; any other code ends it.
    if (Code != 7 && Code != 11)
        FStopped = true;
    // The first code found is the answer, but 7 (a usable result) gives way
    // to any later code that makes the result unusable.
    if (FErrorCode == 0 || (FErrorCode == 7 && Code != 7)) {
        FErrorCode = Code;
        // This counts the characters read so far. The scanner usually stands one character past
        // the symbol, so the position can lie just behind the place at fault.
        FErrorPos = Scanner.NrOfChar;
    }
}

void TGridParser::Exec(THPOperation Op)
{
    HP.ExecOp(Op);
    // Counted by the formula's shape, whatever the values.
    if (Op != hpCHS)
        FDepth = std::max(0, FDepth - 1);
    if (!HP.Error().isEmpty()) {
        if (FCalcError.isEmpty())
            FCalcError = HP.Error();
        SetCode(10);
    }
}

// In =1*(2+3*(4-5)) the values 1 to 4 are all still waiting when 5 arrives, so 5 is refused.
// =1+2+3+4+5 never holds more than two, because each sum is formed before the next operand is
// read.
bool TGridParser::PushOperand(double Value)
{
    // The calculator holds four values; a fifth would push out one still needed.
    if (FDepth >= int(HP.Stack.size())) {
        SetCode(4);
        return false;
    }
    HP.Push(Value);
    ++FDepth;
    return true;
}

void TGridParser::Parse(const QString& Text, int Col, int Row)
{
    HP.Clear();
    // The text has to be in place before Reset and the first GetSym. All state of the previous
    // formula is cleared here, so one parser can serve any number of cells in turn.
    Scanner.SetSource(Text);
    Scanner.Reset();
    FErrorCode = 0;
    FErrorPos = 0;
    FStopped = false;
    FCalcError.clear();
    FDepth = 0;
    FNesting = 0;
    FCol = Col;
    FRow = Row;
    Scanner.GetSym();
    if (Scanner.sym != Eql) {
        SetCode(9);
        return;
    }
    Scanner.GetSym();
    Expression();
    // Symbols after a complete expression are ignored.
}

int TGridParser::Parse(const QString& Formula, int Col, int Row, double& Result)
{
    Parse(Formula, Col, Row);
    // Result is written whatever the code. After a code that ended the evaluation it is only what
    // X held at that moment, so the caller must check the code first.
    Result = HP.X();
    return FErrorCode;
}

QString TGridParser::ErrorText(int Code) const
{
    switch (Code) {
    case 0: return QString();
    case 1: return QStringLiteral("Wrong Identifier");
    case 2: return QStringLiteral("Right Paranthesis missing");
    case 3: return QStringLiteral("Error in Expression");
    case 4: return QStringLiteral("Operation not possible");
    case 5: return QStringLiteral("Right Brackets missing");
    case 6: return QStringLiteral("Data Source not assigned");
    case 7: return QStringLiteral("Column out of Range");
    case 8: return QStringLiteral("Row out of Range");
    case 9: return QStringLiteral("Equal sign missing");
    case 11: return QStringLiteral("Double expected");
    default: return FCalcError;
    }
}

void TGridParser::Expression()
{
    SimpleExpression();
    if (FStopped)
        return;
    switch (Scanner.sym) {
    case Eql: case NEq: case Lss: case LEq: case Gtr: case GEq:
        SetCode(4);  // comparisons give no number
        break;
    default: break;
    }
}

void TGridParser::SimpleExpression()
{
    // A sign is accepted only at the start of an expression and applies to the whole first term:
    // -2*3 is -(2*3). After an operator it needs parentheses: 2*(-3) works, 2*-3 ends with code 3.
    bool negate = false;
    if (Scanner.sym == Plus) {
        Scanner.GetSym();
    } else if (Scanner.sym == Minus) {
        negate = true;
        Scanner.GetSym();
    }
    Term();
    if (FStopped)
        return;
    if (negate)
        Exec(hpCHS);
    while (!FStopped) {
        // The operator must be saved, since reading the next term replaces the scanner's symbol.
        // Working off each one at once groups from the left: 10-4-3 is 3.
        const SymbolType op = Scanner.sym;
        if (op == OrSym) {
            SetCode(4);
            return;
        }
        if (op != Plus && op != Minus)
            return;
        Scanner.GetSym();
        Term();
        if (FStopped)
            return;
        Exec(op == Plus ? hpAdd : hpSub);
    }
}

void TGridParser::Term()
{
    Factor();
    if (FStopped)
        return;
    // The same scheme one level down, which is what makes "*" and "/" bind tighter than "+" and
    // "-": 8/4/2 is 1, and 2+3*4 forms 12 before adding.
    while (!FStopped) {
        const SymbolType op = Scanner.sym;
        if (op == AndSym || op == ModSym) {
            SetCode(4);
            return;
        }
        if (op != MulSym && op != DivSym)
            return;
        Scanner.GetSym();
        Factor();
        if (FStopped)
            return;
        Exec(op == MulSym ? hpMul : hpDiv);
    }
}

void TGridParser::Factor()
{
    if (FStopped)
        return;
    switch (Scanner.sym) {
    case Ident: ReadCellRef(); break;
    case ReNum: case IntNum:
        // A malformed number still arrives as ReNum, so SymError has to be checked before its
        // value is used and before GetSym clears it.
        if (Scanner.SymError == TSeqScanner::errMalformedNumber) {
            SetCode(3);
            break;
        }
        if (PushOperand(Scanner.sym == IntNum ? double(Scanner.intVal) : Scanner.reVal))
            Scanner.GetSym();
        break;
    case LParen:
        // Parentheses nest at most MaxNesting deep (each level is a call).
        if (FNesting >= MaxNesting) {
            SetCode(4);
            break;
        }
        ++FNesting;
        Scanner.GetSym();
        Expression();
        // Lowered before the stop test, so the count matches the open levels on both ways out.
        --FNesting;
        if (FStopped)
            break;
        if (Scanner.sym == RParen)
            Scanner.GetSym();
        else
            SetCode(2);
        break;
    case NotSym: SetCode(4); break;  // no logic in the formulas
    default: SetCode(3); break;      // a text constant is no number either
    }
}

bool TGridParser::SignedInteger(int64_t& Value)
{
    bool negative = false;
    // The scanner delivers numbers without a sign, so C[-1,0] reaches this as Minus and IntNum. On
    // false a sign may already have been consumed; the callers give up with code 5 then.
    if (Scanner.sym == Plus || Scanner.sym == Minus) {
        negative = Scanner.sym == Minus;
        Scanner.GetSym();
    }
    if (Scanner.sym != IntNum)
        return false;
    Value = negative ? -int64_t(Scanner.intVal) : int64_t(Scanner.intVal);
    Scanner.GetSym();
    return true;
}

void TGridParser::ReadCellRef()
{
    // "C" or "C$" in any case (the scanner folded the name unless told not to).
    const int p = Scanner.idPos;
    const auto& b = Scanner.buf;
    // The limit keeps the cells for the length and two characters inside the buffer. Length and
    // characters are evaluated before the next GetSym, since a following name would reuse these
    // cells.
    const int len = p < TSeqScanner::BufSize - 2 ? b[size_t(p)] : 0;
    const bool named = len >= 1 && (b[size_t(p + 1)] == 'C' || b[size_t(p + 1)] == 'c');
    const bool absolute = named && len == 2 && b[size_t(p + 2)] == '$';
    if (!named || (len != 1 && !absolute)) {
        SetCode(1);
        return;
    }
    Scanner.GetSym();
    if (Scanner.sym != LBrackets) {
        SetCode(1);  // a bare "C" is no cell
        return;
    }
    Scanner.GetSym();
    int64_t dc = 0, dr = 0;
    if (!SignedInteger(dc) || Scanner.sym != Comma) {
        SetCode(5);
        return;
    }
    Scanner.GetSym();
    if (!SignedInteger(dr)) {
        SetCode(5);
        return;
    }
    if (!FDataSource) {
        SetCode(6);
        return;
    }
    // In a formula at column 5, row 3, C[-1,0] is column 4, row 3, while C$[1,2] is column 1, row
    // 2 wherever it stands. The 64-bit sum cannot overflow for any int offset, and the range check
    // comes before the conversion back to int.
    const int64_t c = absolute ? dc : FCol + dc;
    const int64_t r = absolute ? dr : FRow + dr;
    double v = 0;
    // Row 0 counts as outside, column 0 does not. A bad column and a bad row both give code 7.
    if (c >= 0 && c < FDataSource->ColCount() && r >= 1 && r < FDataSource->RowCount()) {
        // A value not measured or another formula's error text ("#ln(0)")
        // is no number, as in the chart and its statistics.
        if (!ReadCellValue(FDataSource->Cells(int(c), int(r)), v)) {
            v = 0;
            SetCode(11);
        }
    } else {
        SetCode(7);
    }
    // Also pushed after code 7 or 11, as 0, because the operation that follows expects its operand
    // on the stack.
    if (!PushOperand(v))
        return;
    if (Scanner.sym == RBrackets)
        Scanner.GetSym();
    else
        SetCode(5);
}

}  // namespace GridFormulas
