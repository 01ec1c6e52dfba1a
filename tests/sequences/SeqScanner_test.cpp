// The sequence scanner: symbols over the edge cases of numbers, ranges,
// operators, keyword case, comments, strings and the end of the file; the
// identifier buffer and its keyword layout; error reporting.
#include "sequences/SeqScanner.h"

#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using S = Symboltype;

// One delivered symbol as a short text: "Ident:X", "IntNum:3", "ReNum:1.5",
// "StrConst:abc", or the symbol's number for the others.
std::string Describe(const TSeqScanner& sc)
{
    // The symbol decides which field holds its value. An identifier lies at idPos without being
    // kept, and the next one overwrites it, so Describe has to run before the next GetSym.
    switch (sc.sym) {
    case S::Ident:
        return "Ident:" + sc.GetIdent(sc.idPos).toStdString();
    case S::IntNum:
        return "IntNum:" + std::to_string(sc.intVal);
    case S::ReNum:
        // Fifteen digits keep 2147483648 whole; the default of six would print 2.14748e+09.
        return "ReNum:" + QByteArray::number(sc.reVal, 'g', 15).toStdString();
    case S::StrConst:
        return "StrConst:" + sc.sVal.toStdString();
    default:
        return "#" + std::to_string(int(sc.sym));
    }
}

std::string Sym(S s)
{
    return "#" + std::to_string(int(s));
}

struct TScan {
    std::vector<std::string> Symbols;  // up to and including the first eof
    int ErrorCode = 0;
    std::vector<int> Lines;  // the scanner's line after each symbol
};

// Stops at eof or after limit symbols. The limit is needed because an unknown character is not
// consumed: GetSym then gives NoSym again and again without reaching eof. ErrorCode is read once,
// after the last symbol.
TScan ScanAll(const QByteArray& source, int limit = 100)
{
    TSeqScanner sc;
    sc.OpenSourceText(source);
    TScan r;
    for (int i = 0; i < limit; ++i) {
        sc.GetSym();
        r.Symbols.push_back(Describe(sc));
        // Taken right after GetSym, so a line end counted too early by reading ahead would show
        // here.
        r.Lines.push_back(sc.Line);
        if (sc.sym == S::eof)
            break;
    }
    r.ErrorCode = sc.ErrorCode;
    return r;
}

struct TScanCase {
    const char* Name;
    QByteArray Source;
    // The number of entries is also the scan limit, so a list without eof at its end stops the
    // scan early.
    std::vector<std::string> Symbols;
    int ErrorCode;
};

}  // namespace

TEST(SeqScanner, SymbolTable)
{
    const std::string eof = Sym(S::eof);
    // Many sources end in a line feed because a symbol running into the last byte is lost: "x 12"
    // yields X and eof. The point after END is delivered even there. $FFFFFFFF fills all 32 bits
    // and reads as -1, while 2147483648 is one more than an int32_t holds and becomes a real. In
    // the last column 0 means no error, 30 an ill-formed number, 31 a string not closed or longer
    // than 79 characters, and 35 a name longer than 255.
    const TScanCase cases[] = {
        {"blanks around minus", "3 - 1\n", {"IntNum:3", Sym(S::Minus), "IntNum:1", eof}, 0},
        {"no blanks: one ill-formed number", "3-1\n", {"ReNum:0", eof}, 30},
        {"range", "1..5\n", {"IntNum:1", Sym(S::TwoPoint), "IntNum:5", eof}, 0},
        {"range of names", "a..b\n", {"Ident:A", Sym(S::TwoPoint), "Ident:B", eof}, 0},
        {"real", "1.5\n", {"ReNum:1.5", eof}, 0},
        {"hexadecimal", "$1F $ff\n", {"IntNum:31", "IntNum:255", eof}, 0},
        {"hexadecimal full pattern", "$FFFFFFFF\n", {"IntNum:-1", eof}, 0},
        {"exponent", "1E5 2.5e-3\n", {"ReNum:100000", "ReNum:0.0025", eof}, 0},
        {"integer limits", "2147483647 2147483648\n", {"IntNum:2147483647", "ReNum:2147483648", eof}, 0},
        {"a second point ends the number", "1.2.3\n", {"ReNum:1.2", Sym(S::Pointtype), "IntNum:3", eof}, 0},
        {"point and letter after a number", "1.x\n", {"IntNum:1", Sym(S::Pointtype), "Ident:X", eof}, 0},
        {"keyword case",
         "Begin BEGIN begin end StartSequence STARTSEQUENCE endsequence\n",
         {Sym(S::BeginSym), Sym(S::BeginSym), Sym(S::BeginSym), Sym(S::EndSym), Sym(S::StartSeq),
          Sym(S::StartSeq), Sym(S::EndSeq), eof},
         0},
        {"all type keywords",
         "double Integer BOOLEAN string ARRAY text\n",
         {Sym(S::DoubleSym), Sym(S::IntSym), Sym(S::BoolSym), Sym(S::StrSym), Sym(S::ArraySym),
          Sym(S::Texttype), eof},
         0},
        {"identifier and number", "x_1 1x _a\n", {"Ident:X_1", "IntNum:1", "Ident:X", "Ident:_A", eof}, 0},
        {"unknown character is not consumed", "# x\n", {Sym(S::NoSym), Sym(S::NoSym), Sym(S::NoSym)}, 0},
        {"operators",
         "< <= <> > >= = := : , ; ( ) [ ] * / + - . ..\n",
         {Sym(S::Lss), Sym(S::LEq), Sym(S::NEq), Sym(S::Gtr), Sym(S::GEq), Sym(S::Eql), Sym(S::Becomes),
          Sym(S::DoublePoint), Sym(S::Comma), Sym(S::Semicolon), Sym(S::LParen), Sym(S::RParen),
          Sym(S::LBrackets), Sym(S::RBrackets), Sym(S::MulSym), Sym(S::DivSym), Sym(S::Plus), Sym(S::Minus),
          Sym(S::Pointtype), Sym(S::TwoPoint), eof},
         0},
        {"operators without blanks", "a:=b<>c;\n",
         {"Ident:A", Sym(S::Becomes), "Ident:B", Sym(S::NEq), "Ident:C", Sym(S::Semicolon), eof}, 0},
        {"three comment forms", "{a} 1 (* b *) 2 // c\n3\n", {"IntNum:1", "IntNum:2", "IntNum:3", eof}, 0},
        {"comments do not nest", "(* a (* b *) c *)\n", {"Ident:C", Sym(S::MulSym), Sym(S::RParen), eof}, 0},
        {"two stars before the parenthesis do not end it", "(* a **) b *) 1\n", {"IntNum:1", eof}, 0},
        {"empty comment", "(**) 1\n", {"IntNum:1", eof}, 0},
        {"parenthesis alone", "( 1)\n", {Sym(S::LParen), "IntNum:1", Sym(S::RParen), eof}, 0},
        {"string", "'abc' 'a b'\n", {"StrConst:abc", "StrConst:a b", eof}, 0},
        {"empty string", "'' x\n", {"StrConst:", "Ident:X", eof}, 0},
        {"string not closed on its line", "'abc\r\nx\n", {"StrConst:abc", "Ident:X", eof}, 31},
        {"string not closed before a line feed", "'abc\nx\n", {"StrConst:abc", "Ident:X", eof}, 31},
        {"string of 80 characters",
         "'" + QByteArray(80, 'a') + "' x\n",
         {"StrConst:" + std::string(79, 'a'), "Ident:X", eof},
         31},
        {"string of 79 characters", "'" + QByteArray(79, 'b') + "'\n", {"StrConst:" + std::string(79, 'b'), eof}, 0},
        {"name of 300 characters", QByteArray(300, 'q') + " x\n", {"Ident:" + std::string(255, 'Q'), "Ident:X", eof}, 35},
        {"final point", "END.", {Sym(S::EndSym), Sym(S::Pointtype), eof}, 0},
        {"final point and line end", "END.\r\n", {Sym(S::EndSym), Sym(S::Pointtype), eof}, 0},
        {"END and a line end but no point", "END\r\n", {Sym(S::EndSym), eof}, 0},
        {"END at the very end", "x END", {"Ident:X", eof}, 0},
        {"last byte is never a symbol", "x ;", {"Ident:X", eof}, 0},
        {"brace comment into the end", "x {abc", {"Ident:X", eof}, 0},
        {"star comment into the end", "x (* abc *", {"Ident:X", eof}, 0},
        {"line comment into the end", "x // abc", {"Ident:X", eof}, 0},
        {"number into the end", "x 12", {"Ident:X", eof}, 0},
        {"hexadecimal into the end", "x $1", {"Ident:X", eof}, 0},
        {"string into the end", "x 'abc", {"Ident:X", eof}, 31},
        {"empty file", "", {eof}, 0},
        {"blanks only", " \r\n\t ", {eof}, 0},
        {"closing brace as the last byte", "x {a}", {"Ident:X", eof}, 0},
        {"8-bit characters are not symbols", "\xE4x\n", {Sym(S::NoSym)}, 0},
    };
    for (const TScanCase& c : cases) {
        const TScan r = ScanAll(c.Source, int(c.Symbols.size()));
        EXPECT_EQ(r.Symbols, c.Symbols) << c.Name;
        EXPECT_EQ(r.ErrorCode, c.ErrorCode) << c.Name;
    }
}

TEST(SeqScanner, FinalPointIsDeliveredOnceThenEof)
{
    // ScanAll stops at the first eof and cannot show what follows. The second scanner reads the
    // same three symbols and then once more, and must get eof again.
    const TScan r = ScanAll("END.", 6);
    EXPECT_EQ(r.Symbols, (std::vector<std::string>{Sym(S::EndSym), Sym(S::Pointtype), Sym(S::eof)}));
    TSeqScanner sc;
    sc.OpenSourceText("END.");
    for (int i = 0; i < 3; ++i)
        sc.GetSym();
    sc.GetSym();
    EXPECT_EQ(sc.sym, S::eof);
}

TEST(SeqScanner, LineCounting)
{
    // LF and CR LF line ends; LFs inside comments and after a number with a
    // point count once.
    const TScan r = ScanAll("a\nb\r\nc { x\n y }\nd (* \n *) e // z\nf\n1.\ng\n");
    EXPECT_EQ(r.Symbols, (std::vector<std::string>{"Ident:A", "Ident:B", "Ident:C", "Ident:D", "Ident:E", "Ident:F",
                                                   "IntNum:1", Sym(S::Pointtype), "Ident:G", Sym(S::eof)}));
    EXPECT_EQ(r.Lines, (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 8, 9, 10}));
}

TEST(SeqScanner, ErrorLineOfAnUnclosedString)
{
    // The string's own line, with CR LF and with LF only.
    for (const QByteArray& src : {QByteArray("x\r\n'abc\r\ny\r\n"), QByteArray("x\n'abc\ny\n")}) {
        TSeqScanner sc;
        sc.OpenSourceText(src);
        sc.GetSym();
        sc.GetSym();
        EXPECT_EQ(sc.sym, S::StrConst);
        EXPECT_EQ(sc.Line, 2);
        EXPECT_EQ(sc.ErrorCode, 31);
        sc.GetSym();
        EXPECT_EQ(Describe(sc), "Ident:Y");
        EXPECT_EQ(sc.Line, 3);
    }
}

// Keywords are sorted by length and then by letters, and each takes its length plus one byte, so
// DO at 0 is followed by IF at 3. STARTSEQUENCE starts at 187 and takes 14 bytes, which makes 201
// the first position for names. A new keyword shifts the positions after it and the figures in
// these tests.
TEST(SeqScanner, KeywordLayoutAfterReset)
{
    TSeqScanner sc;
    struct TPos {
        const char* Name;
        int Pos;
        S Sym;
    };
    const TPos expected[] = {
        {"DO", 0, S::DoSym},         {"IF", 3, S::IfSym},         {"OF", 6, S::OfSym},
        {"OR", 9, S::OrSym},         {"TO", 12, S::ToSym},        {"AND", 15, S::AndSym},
        {"END", 19, S::EndSym},      {"FOR", 23, S::ForSym},      {"MOD", 27, S::ModSym},
        {"NOT", 31, S::NotSym},      {"VAR", 35, S::VarDecl},     {"CASE", 39, S::CaseSym},
        {"ELSE", 44, S::ElseSym},    {"TEXT", 49, S::Texttype},   {"THEN", 54, S::ThenSym},
        {"ARRAY", 59, S::ArraySym},  {"BEGIN", 65, S::BeginSym},  {"CONST", 71, S::ConstDecl},
        {"ELSIF", 77, S::ElsIfSym},  {"TIMES", 83, S::Times},     {"UNTIL", 89, S::UntSym},
        {"WHILE", 95, S::WhileSym},  {"DOUBLE", 101, S::DoubleSym}, {"REPEAT", 108, S::RepSym},
        {"STRING", 115, S::StrSym},  {"BOOLEAN", 122, S::BoolSym}, {"INTEGER", 130, S::IntSym},
        {"PROGRAM", 138, S::PrgSym}, {"FUNCTION", 146, S::FuncSym}, {"PARAMETER", 155, S::ParDecl},
        {"PROCEDURE", 165, S::ProcSym}, {"ENDSEQUENCE", 175, S::EndSeq}, {"STARTSEQUENCE", 187, S::StartSeq},
    };
    ASSERT_EQ(sc.lastKey, 33);
    EXPECT_EQ(sc.idPos, 201);
    for (int k = 0; k < 33; ++k) {
        const TPos& e = expected[k];
        // Row k of the table belongs to entry k + 1, so the last row is checked against the entry
        // at lastKey.
        EXPECT_EQ(sc.KeyTab[size_t(k + 1)].pos, e.Pos) << e.Name;
        EXPECT_EQ(sc.KeyTab[size_t(k + 1)].symbol, e.Sym) << e.Name;
        EXPECT_EQ(sc.GetIdent(e.Pos), QByteArray(e.Name)) << e.Name;
    }
    // A registered name and a reset: the same layout again.
    ASSERT_TRUE(sc.AddToBuffer("Wait"));
    // KeepId moves idPos past the name: 201 + 1 length byte + 4 letters = 206.
    sc.KeepId();
    EXPECT_EQ(sc.idPos, 206);
    sc.ErrorCode = 30;
    sc.Line = 7;
    sc.Reset();
    EXPECT_EQ(sc.idPos, 201);
    EXPECT_EQ(sc.lastKey, 33);
    EXPECT_EQ(sc.ErrorCode, 0);
    EXPECT_EQ(sc.Line, 1);
    // The kept name is gone: its old place reads as an empty name again after the reset.
    EXPECT_EQ(sc.GetIdent(201), QByteArray());
}

// AddToBuffer writes a name at idPos and sets id1 to the position after it, but leaves idPos
// alone. KeepId makes the name permanent; without it the next name goes to the same place, as Beep
// does over wait.
TEST(SeqScanner, IdentifierBuffer)
{
    TSeqScanner sc;
    ASSERT_TRUE(sc.AddToBuffer("wait"));
    EXPECT_EQ(sc.GetIdent(201), QByteArray("WAIT"));
    EXPECT_EQ(sc.id1, 206);
    EXPECT_EQ(sc.idPos, 201);  // not kept yet: the next name overwrites it
    ASSERT_TRUE(sc.AddToBuffer("Beep"));
    EXPECT_EQ(sc.GetIdent(201), QByteArray("BEEP"));
    sc.KeepId();
    ASSERT_TRUE(sc.AddToBuffer("beep"));
    // BEEP is kept at 201 and the new name lies at 206. They are equal because both were stored in
    // upper case.
    EXPECT_EQ(sc.Diff(201, 206), 0);
    ASSERT_TRUE(sc.AddToBuffer("BEEPS"));
    EXPECT_LT(sc.Diff(201, 206), 0);  // shorter first
    ASSERT_TRUE(sc.AddToBuffer("BEEQ"));
    // With equal lengths the first differing letters decide, here with a result of -1.
    EXPECT_EQ(sc.Diff(201, 206), 'P' - 'Q');

    // The program name keeps its case.
    sc.IsUpcase = false;
    ASSERT_TRUE(sc.AddToBuffer("MixedCase"));
    // BEEPS and BEEQ were not kept, so idPos is still 206 and this name has taken their place.
    EXPECT_EQ(sc.GetIdent(206), QByteArray("MixedCase"));
    sc.IsUpcase = true;

    // A name longer than the length byte allows is refused.
    EXPECT_FALSE(sc.AddToBuffer(QByteArray(256, 'A')));
    EXPECT_EQ(sc.ErrorCode, 35);
}

TEST(SeqScanner, FullBufferRefusesNames)
{
    TSeqScanner sc;
    int kept = 0;
    // Each name has 7 characters and a length byte, so it takes 8 bytes, and the running number
    // keeps the names different.
    while (sc.AddToBuffer(QByteArray("N") + QByteArray::number(kept).rightJustified(6, '0'))) {
        sc.KeepId();
        ++kept;
    }
    EXPECT_EQ(sc.ErrorCode, 35);
    EXPECT_LT(sc.idPos, TSeqScanner::BufferSize);
    // idPos must stay below BufferSize, hence the - 1. A buffer of 300 bytes, say, would take 98 /
    // 8 = 12 names and leave idPos at 297.
    EXPECT_EQ(kept, (TSeqScanner::BufferSize - 1 - 201) / 8);
    const int before = sc.idPos;
    // An identifier read from the source that does not fit is cut at the end
    // of the buffer with error 35; keeping it never moves past the buffer.
    sc.ErrorCode = 0;
    sc.OpenSourceText("abcdefghijklmnop x\n");
    sc.GetSym();
    EXPECT_EQ(sc.sym, S::Ident);
    EXPECT_EQ(sc.ErrorCode, 35);
    sc.KeepId();
    EXPECT_LT(sc.idPos, TSeqScanner::BufferSize);
    EXPECT_GE(sc.idPos, before);
    sc.GetSym();
    EXPECT_EQ(sc.sym, S::Ident);
}

TEST(SeqScanner, MarkReportsToMemoAndEvent)
{
    TSeqScanner sc;
    TSeqMemo memo;
    sc.Memo = &memo;
    sc.OpenSourceText("a\r\nb c\r\n");
    QPoint pos;
    int number = 0;
    QByteArray text;
    sc.OnError = [&](TSeqScanner& Sender, QPoint APos, int AnError, const QByteArray& ErrorText) {
        EXPECT_EQ(&Sender, &sc);
        pos = APos;
        number = AnError;
        text = ErrorText;
    };
    sc.GetSym();
    sc.GetSym();
    sc.Mark(1, "Identifier unknown !");
    // In both calls x is the error number less one: 1 gives 0 and 32 gives 31.
    EXPECT_EQ(pos, QPoint(0, 1));
    EXPECT_EQ(number, 1);
    EXPECT_EQ(text, QByteArray("Identifier unknown !"));
    sc.Mark(32, "Sequence too big");
    EXPECT_EQ(pos, QPoint(31, 1));
    // The memo got the echo of the consumed characters (CR starts a line, LF
    // is dropped) and the two error lines.
    ASSERT_GE(memo.Lines.size(), 3);
    EXPECT_EQ(memo.Lines.at(memo.Lines.size() - 2), QByteArray("1 Identifier unknown !"));
    EXPECT_EQ(memo.Lines.last(), QByteArray("32 Sequence too big"));
    // The echo begins with a blank that is not in the source. The next line is b without the blank
    // after it, because that character has not been consumed yet.
    EXPECT_EQ(memo.Lines.at(0), QByteArray(" a"));
    EXPECT_EQ(memo.Lines.at(1), QByteArray("b"));
}

TEST(SeqScanner, SecondFileStartsAtItsFirstCharacter)
{
    TTempFolder dir;
    WriteFileBytes(dir.File("one.seq"), "BEGIN x");
    WriteFileBytes(dir.File("two.seq"), "y;\n");
    TSeqScanner sc;
    ASSERT_TRUE(sc.OpenSourceFile(dir.File("one.seq")));
    sc.GetSym();
    EXPECT_EQ(sc.sym, S::BeginSym);
    sc.GetSym();
    // The x is the last byte of its file, so it is lost. It must not turn up at the start of the
    // next file either, where Y is expected.
    EXPECT_EQ(sc.sym, S::eof);
    sc.CloseSourceFile();
    sc.Reset();
    ASSERT_TRUE(sc.OpenSourceFile(dir.File("two.seq")));
    EXPECT_EQ(sc.Line, 1);
    sc.GetSym();
    EXPECT_EQ(Describe(sc), "Ident:Y");
    sc.GetSym();
    EXPECT_EQ(sc.sym, S::Semicolon);
    sc.GetSym();
    EXPECT_EQ(sc.sym, S::eof);

    // A file that cannot be read is an empty source.
    EXPECT_FALSE(sc.OpenSourceFile(dir.File("missing.seq")));
    // GetSym may be called after a failed open and gives eof at once.
    sc.GetSym();
    EXPECT_EQ(sc.sym, S::eof);
}
