/*
 * Cuts the source text of a sequence into symbols, one per GetSym call, with the kind left in sym
 * and the value in intVal, reVal, sVal or the name buffer. One character, ch, is always read ahead
 * through GetCh, and each reader leaves ch on the first character it did not use. Names lie in buf
 * as a length byte followed by their characters, the sorted keywords first. A name just read sits
 * at idPos and is overwritten by the next one unless KeepId moves idPos behind it. Reset loads the
 * keywords and must come before scanning; OpenSourceText then supplies the text.
 */
#include "sequences/SeqScanner.h"

#include "core/Format.h"
#include "core/StrTools.h"
#include "platform/FormatSettings.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace {

// Folds ASCII letters only, 'a' (97) to 'A' (65); accented characters of an 8-bit text stay as
// they are.
uint8_t UpCh(uint8_t c)
{
    return c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c;
}

bool IsDigitCh(uint8_t c)
{
    return c >= '0' && c <= '9';
}

// Accepts digits too, so GetSym has to test for a number first; that keeps a name from starting
// with a digit.
bool IsIdentCh(uint8_t c)
{
    const uint8_t u = UpCh(c);
    return IsDigitCh(u) || (u >= 'A' && u <= 'Z') || u == '_';
}

struct TKeyword {
    Symboltype Sym;
    const char* Name;
};

// In the order Reset enters them; the buffer layout follows from it.
constexpr TKeyword Keywords[] = {
    {Symboltype::ConstDecl, "CONST"},   {Symboltype::VarDecl, "VAR"},
    {Symboltype::ArraySym, "ARRAY"},    {Symboltype::BeginSym, "BEGIN"},
    {Symboltype::StartSeq, "StartSequence"}, {Symboltype::EndSeq, "EndSequence"},
    {Symboltype::NotSym, "NOT"},        {Symboltype::OrSym, "OR"},
    {Symboltype::AndSym, "AND"},        {Symboltype::EndSym, "end"},
    {Symboltype::ModSym, "MOD"},        {Symboltype::IfSym, "IF"},
    {Symboltype::ThenSym, "THEN"},      {Symboltype::ElsIfSym, "ELSIF"},
    {Symboltype::ElseSym, "ELSE"},      {Symboltype::WhileSym, "WHILE"},
    {Symboltype::DoSym, "DO"},          {Symboltype::ToSym, "TO"},
    {Symboltype::RepSym, "REPEAT"},     {Symboltype::UntSym, "UNTIL"},
    {Symboltype::ForSym, "FOR"},        {Symboltype::Times, "TIMES"},
    {Symboltype::BoolSym, "BOOLEAN"},   {Symboltype::DoubleSym, "DOUBLE"},
    {Symboltype::IntSym, "INTEGER"},    {Symboltype::StrSym, "STRING"},
    {Symboltype::CaseSym, "CASE"},      {Symboltype::OfSym, "OF"},
    {Symboltype::Texttype, "TEXT"},     {Symboltype::ParDecl, "PARAMETER"},
    {Symboltype::ProcSym, "PROCEDURE"}, {Symboltype::PrgSym, "PROGRAM"},
    {Symboltype::FuncSym, "FUNCTION"},
};

}  // namespace

TSeqScanner::TSeqScanner() : buf(BufferSize, 0)
{
    Reset();
    // Reset leaves prevCh alone, so it is cleared here and again whenever a source is opened.
    prevCh = 0;
}

void TSeqScanner::Reset()
{
    lastKey = 0;
    idPos = 0;
    id1 = 0;
    std::fill(buf.begin(), buf.end(), uint8_t(0));
    KeyTab = {};
    // Needs lastKey and idPos at 0 and ends with idPos behind the last keyword, where the
    // program's own names begin.
    for (const TKeyword& k : Keywords)
        EnterKeyword(k.Sym, QByteArray(k.Name));
    ErrorCode = 0;
    Line = 1;
    ch = ' ';
}

bool TSeqScanner::OpenSourceFile(const QString& FileName)
{
    QFile f(FileName);
    const bool ok = f.open(QIODevice::ReadOnly);
    // A file that can't be opened leaves an empty source, so a scan in spite of the false result
    // ends at once with eof.
    OpenSourceText(ok ? f.readAll() : QByteArray());
    return ok;
}

void TSeqScanner::OpenSourceText(const QByteArray& Source)
{
    FSrc = Source;
    FSrcPos = 0;
    Line = 1;
    id1 = 0;
    // A blank makes the first GetSym step on to the first real character. sym must not still be
    // eof from an earlier source, as that would stop the skipping of blanks.
    ch = ' ';
    sym = Symboltype::NoSym;
    prevCh = 0;
}

void TSeqScanner::CloseSourceFile()
{
    FSrc.clear();
    FSrcPos = 0;
}

bool TSeqScanner::GetCh()
{
    // A character put back by ReadNumber comes first. It skips the echo below, since the point it
    // follows was echoed when it was first left.
    if (prevCh != 0) {
        ch = prevCh;
        prevCh = 0;
        return true;
    }
    // Echoes the character being left, not the one about to be read.
    if (Memo)
        Memo->Echo(ch);
    bool read = false;
    if (FSrcPos < FSrc.size()) {
        ch = uint8_t(FSrc[FSrcPos++]);
        read = true;
    }
    // eof is set as soon as the last character is taken, while the call still returns true.
    // Callers therefore set their own symbol after GetCh, not before.
    if (FSrcPos >= FSrc.size())
        sym = Symboltype::eof;
    return read;
}

void TSeqScanner::GetSym()
{
    for (;;) {
        while (ch <= ' ' && sym != Symboltype::eof) {
            if (ch == '\n')
                ++Line;
            GetCh();
        }
        // Once the last character has been read, only a point still counts as a symbol; anything
        // else ends the source.
        if (!(FSrcPos < FSrc.size() || ch == '.')) {
            sym = Symboltype::eof;
            return;
        }
        const auto single = [this](Symboltype s) {
            // Read on first, then set the symbol: the other way round, GetCh could replace it with
            // eof.
            GetCh();
            sym = s;
        };
        switch (ch) {
        case '$':
            ReadNumber(true);
            return;
        case '\'':
            ReadString();
            return;
        case '(':
            if (GetCh() && ch == '*') {
                if (!SkipParenComment()) {
                    sym = Symboltype::eof;
                    return;
                }
                // Starts over behind the comment, where blanks or another comment may follow.
                continue;
            }
            sym = Symboltype::LParen;
            return;
        case '{':
            if (!SkipBraceComment()) {
                sym = Symboltype::eof;
                return;
            }
            continue;
        case '/':
            if (GetCh() && ch == '/') {
                if (!SkipLineComment()) {
                    sym = Symboltype::eof;
                    return;
                }
                continue;
            }
            sym = Symboltype::DivSym;
            return;
        case '.':
            if (!GetCh()) {
                // The final point of the file: delivered once, then eof.
                ch = ' ';
                sym = Symboltype::Pointtype;
            } else if (ch == '.') {
                single(Symboltype::TwoPoint);
            } else {
                sym = Symboltype::Pointtype;
            }
            return;
        case ':':
            // Pairs need one character of lookahead. In ":=" both are used up; in ":5" the 5 stays
            // current for the next call.
            if (GetCh() && ch == '=')
                single(Symboltype::Becomes);
            else
                sym = Symboltype::DoublePoint;
            return;
        case '<':
            if (GetCh() && ch == '=')
                single(Symboltype::LEq);
            else if (ch == '>')
                single(Symboltype::NEq);
            else
                sym = Symboltype::Lss;
            return;
        case '>':
            if (GetCh() && ch == '=')
                single(Symboltype::GEq);
            else
                sym = Symboltype::Gtr;
            return;
        case '=':
            single(Symboltype::Eql);
            return;
        case ')':
            single(Symboltype::RParen);
            return;
        case '*':
            single(Symboltype::MulSym);
            return;
        case '+':
            single(Symboltype::Plus);
            return;
        case ',':
            single(Symboltype::Comma);
            return;
        case '-':
            single(Symboltype::Minus);
            return;
        case ';':
            single(Symboltype::Semicolon);
            return;
        case '[':
            single(Symboltype::LBrackets);
            return;
        case ']':
            single(Symboltype::RBrackets);
            return;
        default:
            if (IsDigitCh(ch)) {
                ReadNumber(false);
            } else if (IsIdentCh(ch)) {
                ReadIdent();
            } else {
                sym = Symboltype::NoSym;  // the character stays current
            }
            return;
        }
    }
}

// Comments do not nest: the first closing brace ends them. Line ends inside are counted so that
// later errors show the right line. False means the source ended first.
bool TSeqScanner::SkipBraceComment()
{
    for (;;) {
        if (!GetCh())
            return false;
        if (ch == '\n')
            ++Line;
        if (ch == '}') {
            GetCh();
            return true;
        }
    }
}

bool TSeqScanner::SkipParenComment()
{
    // Steps over the opening star, so "(*)" does not close itself.
    if (!GetCh())
        return false;
    for (;;) {
        if (ch == '\n')
            ++Line;
        if (ch == '*') {
            if (!GetCh())
                return false;
            if (ch == ')') {
                GetCh();
                return true;
            }
            // The character behind a star is not looked at as a star again.
            if (ch == '\n')
                ++Line;
        }
        if (!GetCh())
            return false;
    }
}

bool TSeqScanner::SkipLineComment()
{
    for (;;) {
        if (!GetCh())
            return false;
        if (ch == '\n') {
            // The LF is counted and stepped over here; left current, GetSym would count it a
            // second time.
            ++Line;
            GetCh();
            return true;
        }
    }
}

// Writes the name directly behind the kept ones. With idPos at 100, "ABC" puts the length 3 at
// 100, the letters at 101 to 103 and id1 at 104. idPos itself stays, so an unkept name costs no
// space.
void TSeqScanner::ReadIdent()
{
    int len = 0;
    bool full = false;
    bool atEnd = false;
    while (IsIdentCh(ch)) {
        const int p = idPos + 1 + len;
        if (len < MaxNameLength && p + 1 < BufferSize) {
            buf[size_t(p)] = IsUpcase ? UpCh(ch) : ch;
            ++len;
        } else if (!full) {
            // The rest of a name that is too long is read past and dropped, with one error for the
            // whole name.
            full = true;
            Error(35);
        }
        if (!GetCh()) {
            atEnd = true;
            break;
        }
    }
    buf[size_t(idPos)] = uint8_t(len);
    id1 = idPos + len + 1;
    // A name that runs into the end of the source gives eof, though its text is in the buffer.
    sym = atEnd ? Symboltype::eof : LookupKeyword();
}

void TSeqScanner::ReadNumber(bool Hex)
{
    QByteArray text;
    if (Hex && !GetCh()) {
        sym = Symboltype::eof;
        return;
    }
    bool pointSeen = false, expSeen = false;
    for (;;) {
        const uint8_t c = UpCh(ch);
        bool in;
        if (Hex)
            in = IsDigitCh(c) || (c >= 'A' && c <= 'F');
        else
            in = IsDigitCh(c) || c == '-' || (c == '.' && !pointSeen) || (c == 'E' && !expSeen);
        if (!in)
            break;
        if (!Hex && c == '.')
            pointSeen = true;
        if (!Hex && c == 'E')
            expSeen = true;
        text.append(char(c));
        if (!GetCh()) {
            sym = Symboltype::eof;
            return;
        }
    }
    if (text.endsWith('.')) {
        // "1..5": the point goes back to be read again, the character behind
        // it follows.
        text.chop(1);
        // For "1..5" the second point stops the loop with "1." collected. It goes to prevCh and
        // the first becomes ch again, so the next GetSym finds both and gives TwoPoint.
        prevCh = ch;
        ch = '.';
    }
    if (Hex) {
        int errPos = 0;
        const int v = BaseStrToIntA(text, 16, errPos);
        if (errPos == 0) {
            intVal = v;
            sym = Symboltype::IntNum;
            return;
        }
    } else {
        int v = 0;
        // Integers are tried first; a text refused here, such as 1.5, goes on to the real
        // conversion.
        if (TryStrToInt(QString::fromLatin1(text), v)) {
            intVal = v;
            sym = Symboltype::IntNum;
            return;
        }
    }
    // The decimal separator of the language is always ".".
    QString f = QString::fromLatin1(text);
    f.replace(QLatin1Char('.'), FormatSettings().DecimalSeparator);
    double d = 0;
    // Also reached by a hex number that did not convert. It gives a real 0.0 with error 30, so the
    // caller still gets a number symbol.
    sym = Symboltype::ReNum;
    if (!Hex && TryStrToFloat(f, d)) {
        reVal = d;
    } else {
        reVal = 0.0;
        Error(30);
    }
}

// A quote always ends the text; there is no way to write one inside it. A line end closes an
// unfinished text with error 31, and what was read so far is still delivered as a constant.
void TSeqScanner::ReadString()
{
    sVal.clear();
    bool tooLong = false;
    for (;;) {
        if (!GetCh()) {
            Error(31);
            sym = Symboltype::eof;
            return;
        }
        if (ch == '\'') {
            GetCh();
            break;
        }
        if (ch == '\r') {
            Error(31);
            GetCh();
            break;
        }
        if (ch == '\n') {
            // A file with LF line ends: the LF stays to be counted.
            Error(31);
            break;
        }
        if (sVal.size() < MaxStringLength) {
            sVal.append(char(ch));
        } else if (!tooLong) {
            tooLong = true;
            Error(31);
        }
    }
    sym = Symboltype::StrConst;
}

// Must fold just as ReadIdent does, or names added by the program would not match those read from
// the source.
QByteArray TSeqScanner::Fold(const QByteArray& Name) const
{
    if (!IsUpcase)
        return Name;
    QByteArray f = Name;
    for (char& c : f)
        c = char(UpCh(uint8_t(c)));
    return f;
}

QByteArray TSeqScanner::GetIdent(int Pos) const
{
    if (Pos < 0 || Pos >= BufferSize)
        return QByteArray();
    // The length is held to the end of the buffer, so a position that is not the start of a name
    // can't read past it.
    const int len = std::min<int>(buf[size_t(Pos)], BufferSize - 1 - Pos);
    return QByteArray(reinterpret_cast<const char*>(buf.data() + Pos + 1), len);
}

// Puts a name where ReadIdent would, over the last unkept one; KeepId has to follow if it is to
// stay.
bool TSeqScanner::AddToBuffer(const QByteArray& Name)
{
    const QByteArray n = Fold(Name);
    if (n.size() > MaxNameLength || idPos + n.size() + 1 >= BufferSize) {
        Error(35);
        return false;
    }
    buf[size_t(idPos)] = uint8_t(n.size());
    if (!n.isEmpty())
        std::memcpy(buf.data() + idPos + 1, n.constData(), size_t(n.size()));
    id1 = idPos + int(n.size()) + 1;
    return true;
}

void TSeqScanner::KeepId()
{
    // A second call without a new name changes nothing, as id1 then equals idPos. The same goes
    // for a call right after opening a source, when id1 is 0.
    if (id1 > idPos && id1 < BufferSize)
        idPos = id1;
}

// Orders by length first and by bytes only among equal lengths, so "OF" comes before "AND". The
// keyword table is sorted and searched in this order; changing it affects both. A position outside
// the buffer counts as an empty name.
int TSeqScanner::CompareAt(int Pos, const uint8_t* Name, int Len) const
{
    if (Pos < 0 || Pos >= BufferSize)
        return Len == 0 ? 0 : -1;
    const int len = std::min<int>(buf[size_t(Pos)], BufferSize - 1 - Pos);
    if (len != Len)
        return len - Len;
    const uint8_t* a = buf.data() + Pos + 1;
    for (int i = 0; i < len; ++i)
        if (a[i] != Name[i])
            return int(a[i]) - int(Name[i]);
    return 0;
}

int TSeqScanner::Diff(int U, int V) const
{
    if (V < 0 || V >= BufferSize)
        return CompareAt(U, nullptr, 0);
    const int len = std::min<int>(buf[size_t(V)], BufferSize - 1 - V);
    return CompareAt(U, buf.data() + V + 1, len);
}

int TSeqScanner::CompareWith(int Pos, const QByteArray& Name) const
{
    return CompareAt(Pos, reinterpret_cast<const uint8_t*>(Name.constData()), int(Name.size()));
}

// Gives the first entry greater than Name, or lastKey + 1 if there is none. Entries count from 1.
int TSeqScanner::FindKeyPos(const QByteArray& Name) const
{
    int k = 1;
    while (k <= lastKey && CompareWith(KeyTab[size_t(k)].pos, Name) <= 0)
        ++k;
    return k;
}

// Inserts in sorted order and shifts the texts behind. After CONST (at 0, 6 bytes), VAR is shorter
// and goes to 0 with 4 bytes, CONST moves to 4 and idPos becomes 10. Positions kept outside KeyTab
// are not adjusted, so keywords must be entered before other names.
void TSeqScanner::EnterKeyword(Symboltype Sym, const QByteArray& Name)
{
    QByteArray n = Name;
    for (char& c : n)
        c = char(UpCh(uint8_t(c)));
    const int l = int(n.size()) + 1;
    if (n.size() > MaxNameLength || idPos + l >= BufferSize || lastKey >= KeyTabSize) {
        Error(35);
        return;
    }
    const int k = FindKeyPos(n);
    const int at = k <= lastKey ? KeyTab[size_t(k)].pos : idPos;
    std::memmove(buf.data() + at + l, buf.data() + at, size_t(idPos - at));
    buf[size_t(at)] = uint8_t(n.size());
    std::memcpy(buf.data() + at + 1, n.constData(), size_t(n.size()));
    // Runs from the end down so that no entry is overwritten before it is copied; each position
    // grows by the bytes inserted before its text.
    for (int i = lastKey; i >= k; --i) {
        KeyTab[size_t(i + 1)] = KeyTab[size_t(i)];
        KeyTab[size_t(i + 1)].pos += l;
    }
    KeyTab[size_t(k)] = {Sym, at};
    ++lastKey;
    idPos += l;
}

// Binary search for the name at idPos, which relies on the table being sorted by CompareAt. A
// negative d means the keyword is smaller, so the search goes on above it.
Symboltype TSeqScanner::LookupKeyword() const
{
    int lo = 1, hi = lastKey;
    while (lo <= hi) {
        const int m = (lo + hi) / 2;
        const int d = Diff(KeyTab[size_t(m)].pos, idPos);
        if (d == 0)
            return KeyTab[size_t(m)].symbol;
        if (d < 0)
            lo = m + 1;
        else
            hi = m - 1;
    }
    return Symboltype::Ident;
}

void TSeqScanner::Mark(int N, const QByteArray& Text)
{
    if (Memo)
        Memo->AddLine(QByteArray::number(N) + ' ' + Text);
    // Line counts from 1, the reported point from 0: an error in the first line has y = 0.
    if (OnError)
        OnError(*this, QPoint(N - 1, Line - 1), N, Text);
}
