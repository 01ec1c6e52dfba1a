// The sequence compiler: the code of every construct, the first error of
// faulty sources (code, text and line as the error event gives them), the
// capacity limit, and stored and reloaded code of compiled programs.
#include "sequences/SeqParser.h"

#include "tests/sequences/SeqTestHost.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The test registration plus a read-only variable and a built-in with a
// parameter letter that names no type.
void RegisterWithExtras(TSeqParser& P)
{
    // The common test host is registered first; the two extras below exist only so that errors 13
    // and 24 can be provoked by a source.
    RegisterSeqTestHost(P);
    // An empty body is enough, because the sources that use these two names are compiled here and
    // never run.
    const FuncType none = [](TSeqInterpreter&) {};
    // AddToBuffer puts the name into the scanner before AddObject enters the object, so the two
    // calls belong together in this order.
    if (P.Scanner.AddToBuffer("ReadOnly")) {
        TParseObj r;
        r.obClass = ObjectClass::RVars;
        r.rVarType = vtInteger;
        r.rGetFunc = MakeFuncRef(none);
        // Only rGetFunc is filled in. With no setter given, "ReadOnly := 1;" is expected to end in
        // error 13.
        P.AddObject(0, r);
    }
    // Registering the letter Q raises no error by itself. It shows up when a call is compiled:
    // "Bad(1);" gives error 24.
    P.CreatCallFuncObj("Bad", "Q", none);
}

// Two views of a failure are kept side by side: ErrorCount and ErrorCode come from the parser
// after Parse, while Events, Number, Text, Line and Column come from the scanner's error event.
struct TResult {
    int ErrorCount = 0;
    int ErrorCode = 0;
    int Events = 0;
    // This is the number carried by the event and differs from ErrorCode. An unclosed bracket
    // gives ErrorCode 32 with Number 1, whereas an overfull program gives Number 32.
    int Number = 0;  // of the first event
    QByteArray Text;
    int Line = 0;    // of the first event (from 1)
    int Column = 0;  // X of the first event
};

// Compiles Source as the runner does; P keeps the code and the table.
TResult Compile(TSeqParser& P, const QByteArray& Source, int CodeSize = TSeqParser::DefaultCodeSize)
{
    // The order matters: InitParser sets up code and stack, the source is opened, ResetParser
    // prepares the table, and only then are the built-ins registered, so that Parse finds them.
    // Because the whole sequence runs on every call, one parser can compile several sources in
    // turn.
    TResult r;
    P.InitParser(CodeSize, TSeqParser::DefaultStackSize);
    P.Scanner.OpenSourceText(Source);
    P.ResetParser();
    RegisterWithExtras(P);
    // The handler holds a reference to the local r, so it must not stay attached once this
    // function has returned.
    P.Scanner.OnError = [&r](TSeqScanner&, QPoint APos, int AnError, const QByteArray& ErrorText) {
        // Every event is counted but only the first is recorded, so a test can tell a single
        // report from a series and still see where it began.
        if (r.Events++ == 0) {
            r.Number = AnError;
            r.Text = ErrorText;
            // The scanner counts lines from 0. An error in the first source line arrives as y = 0
            // and is stored as 1, which lets the expected values in the tables be read off the
            // source text.
            r.Line = APos.y() + 1;
            r.Column = APos.x();
        }
    };
    P.Parse();
    r.ErrorCount = P.ErrorCount;
    r.ErrorCode = P.ErrorCode;
    // P outlives this call, as its code and table are examined afterwards. Without this reset a
    // later event would write through a dangling reference.
    P.Scanner.OnError = nullptr;
    return r;
}

// Turns one instruction into the text the expected listings are written in. The operand field is
// picked by I.instr, so a new instruction with an operand needs its own case here, or the listing
// would show the bare mnemonic and hide a wrong operand. P must be the parser that owns the
// instruction, because names are looked up in its scanner.
std::string Render(TSeqParser& P, const InstrType& I)
{
    const std::string m = Mnemonic(I.instr);
    const auto n = [](int v) { return std::to_string(v); };
    switch (I.instr) {
    case FctType::DoubleLit:
        // Fifteen significant digits give a stable text: Pi appears as 3.14159265358979 and a zero
        // as plain 0.
        return m + " " + QByteArray::number(I.x, 'g', 15).toStdString();
    case FctType::IntLit:
        return m + " " + n(I.Int);
    case FctType::BoolLit:
        // The flag is passed as an int, so TRUE is listed as "BLit 1".
        return m + " " + n(I.b);
    case FctType::StrLit:
        return m + " '" + FromShortStr(I.s).toStdString() + "'";
    case FctType::DoubleOper:
    case FctType::IntOper:
    case FctType::BoolOper:
    case FctType::StrOper:
        return m + " " + OperationName(I.Op);
    case FctType::Allocate:
    case FctType::Deallocate:
        return m + " " + n(I.aSize);
    case FctType::Load:
    case FctType::Store:
    case FctType::StackLoad:
    case FctType::StackStore:
    case FctType::fcDataToStack:
    case FctType::fcDataFromStack:
        return m + " " + n(I.lAdr) + " " + n(I.lSize);
    case FctType::ArrOper:
        return m + " " + n(I.arOp) + " " + n(I.arAdr);
    case FctType::SetStack:
        // The low byte of iAdr selects the word and incr is the signed change in bytes. A
        // procedure with 12 bytes of locals starts with "SetS keep 12"; its end, which also
        // removes 264 bytes of parameters, reads "SetS drop -276".
        return m + ((I.iAdr & 0xFF) ? " keep " : " drop ") + n(I.incr);
    case FctType::AbsAdrToStack:
    case FctType::AdrToStack:
        return m + " " + n(I.iAdr);
    case FctType::JmpC:
    case FctType::JmpA:
    case FctType::Call:
        return m + " " + n(I.jAdr);
    case FctType::Exec:
        // The start and end calls are recognised by their special name values before the
        // identifier lookup, and get fixed words that do not depend on the scanner's buffer.
        if (I.name == InitFuncName)
            return m + " init";
        if (I.name == ExitFuncName)
            return m + " exit";
        return m + " " + P.Scanner.GetIdent(I.name).toStdString();
    case FctType::NewLine:
        return m + " " + n(I.line);
    // Instructions listed by mnemonic alone end up here, for example ItoR, ISwR and Ret.
    default:
        return m;
    }
}

// The index in the returned list equals the code address, so a jump target in one line can be used
// directly to find the line it leads to. LastAdr is one past the last instruction, hence the
// strict comparison.
std::vector<std::string> Listing(TSeqParser& P)
{
    std::vector<std::string> l;
    for (int a = 0; a < P.Code->LastAdr; ++a)
        l.push_back(Render(P, P.Code->Code[size_t(a)]));
    return l;
}

// Compares whole lines, so "StLd -4 4" is not found inside a longer operand list. Neither the
// position nor the number of occurrences is checked.
bool Contains(const std::vector<std::string>& L, const std::string& Line)
{
    for (const std::string& s : L)
        if (s == Line)
            return true;
    return false;
}

// The caller asserts that the result is not empty, so that a sample that could not be read is not
// mistaken for a faulty program.
QByteArray Sample(const char* Name)
{
    return ReadFileBytes(SourcePath(QStringLiteral("resources/") + QLatin1String(Name)));
}

// The base name of each file must equal the PROGRAM name inside it, including case, because the
// reload test compares the two. A sample added here has to keep to that.
const char* const SampleNames[] = {"Sequence.seq", "Arithmetic.seq", "Procedures.seq", "LoopsAndCase.seq"};

}  // namespace

// Shows the frame that surrounds every program: a line mark and the start call in front, line
// marks and the exit call behind. These six instructions are the fixed cost that the capacity test
// counts with.
TEST(SeqParser, EmptyProgramStartsAndEndsWithLineAndCalls)
{
    TSeqParser p(TSeqParser::CodeVersion);
    const TResult r = Compile(p, "BEGIN END.");
    ASSERT_EQ(r.ErrorCount, 0);
    EXPECT_EQ(Listing(p), (std::vector<std::string>{"NewL 1", "Exec init", "NewL 1", "NewL 1", "NewL 1", "Exec exit"}));
    // The listing shows only the name of a call, so the function actually bound to it is compared
    // separately.
    EXPECT_EQ(p.Code->Code[1].fct, p.InitFunc);
    EXPECT_EQ(p.Code->Code[5].fct, p.ExitFunc);
}

TEST(SeqParser, GlobalsAssignmentAndConversion)
{
    // Each global takes three instructions: allocate, push a zero of its type, store it. The two
    // globals fill addresses 2 to 7, and the jump at 8 would lead over procedure code; with none
    // present it goes to the next address, 9. The ItoR before the last store comes from assigning
    // an INTEGER sum to a DOUBLE.
    TSeqParser p(TSeqParser::CodeVersion);
    const TResult r = Compile(p, "VAR i: INTEGER; d: DOUBLE;\r\nBEGIN\r\n d := i + 1;\r\nEND.\r\n");
    ASSERT_EQ(r.ErrorCount, 0);
    EXPECT_EQ(Listing(p), (std::vector<std::string>{
                              "NewL 1", "Exec init", "Alct 4", "ILit 0", "Stor 0 4", "Alct 8", "RLit 0", "Stor 4 8",
                              "JmpA 9", "NewL 3", "NewL 3", "Load 0 4", "ILit 1", "IOpe +", "ItoR", "Stor 4 8",
                              "NewL 4", "NewL 4", "Exec exit"}));
    // The next free data address follows from the sizes: 4 bytes for i plus 8 for d.
    EXPECT_EQ(p.dAdr, 12);
}

TEST(SeqParser, IfElsifElseJumps)
{
    // The BOOLEANs take one byte each, so a is at 0, b at 1 and x at 2. JmpC is taken when the
    // condition is false: from 15 to 20, where b is loaded, and from 22 to 27, the ELSE part. Each
    // finished branch leaves through JmpA 30, the line mark behind the whole statement.
    TSeqParser p(TSeqParser::CodeVersion);
    const TResult r = Compile(p, "VAR a, b: BOOLEAN; x: INTEGER;\nBEGIN\nIF a THEN x := 1;\nELSIF b THEN x := 2;\n"
                                 "ELSE x := 3;\nEND;\nEND.\n");
    ASSERT_EQ(r.ErrorCount, 0);
    const std::vector<std::string> l = Listing(p);
    // Three globals of three instructions fill addresses 2 to 10 and the jump sits at 11, so the
    // body starts at 12.
    const std::vector<std::string> body(l.begin() + 12, l.end());
    EXPECT_EQ(body, (std::vector<std::string>{
                        "NewL 3", "Load 0 1", "NewL 3", "JmpC 20", "NewL 3", "ILit 1", "Stor 2 4", "JmpA 30",
                        "Load 1 1", "NewL 4", "JmpC 27", "NewL 4", "ILit 2", "Stor 2 4", "JmpA 30", "NewL 5",
                        "ILit 3", "Stor 2 4", "NewL 7", "NewL 7", "Exec exit"}));
}

TEST(SeqParser, LoopsCode)
{
    struct TCase {
        const char* Name;
        QByteArray Statement;
        std::vector<std::string> Code;  // from address 7, after the globals' jump
    };
    // WHILE tests first and JmpC 18 leaves the loop; REPEAT tests last and JmpC 7 goes back while
    // the condition is false. FOR evaluates its end value once and leaves it on the stack: each
    // round copies it at address 10 and checks 3 >= i, and "SetS keep -4" removes the 4 bytes at
    // the end. CASE loads the selector anew for each comparison; 1, 3..5 becomes (i = 1) OR (i >=
    // 3 AND i <= 5), and a matching branch jumps over ELSE to 28.
    const TCase cases[] = {
        {"WHILE", "WHILE i < 3 DO i := i + 1; END;",
         {"NewL 3", "Load 0 4", "ILit 3", "IOpe <", "JmpC 18", "NewL 3", "Load 0 4", "ILit 1", "IOpe +",
          "Stor 0 4", "JmpA 7", "NewL 4"}},
        {"REPEAT", "REPEAT i := i + 1; UNTIL i >= 3;",
         {"NewL 3", "Load 0 4", "ILit 1", "IOpe +", "Stor 0 4", "Load 0 4", "ILit 3", "IOpe >=", "NewL 3", "JmpC 7",
          "NewL 4"}},
        {"FOR", "FOR i := 1 TO 3 DO Beep; END;",
         {"ILit 1", "Stor 0 4", "ILit 3", "IOpe COP", "Load 0 4", "IOpe >=", "JmpC 21", "NewL 3", "Exec BEEP",
          "Load 0 4", "ILit 1", "IOpe +", "Stor 0 4", "JmpA 10", "SetS keep -4", "NewL 4"}},
        {"CASE", "CASE i OF 1, 3..5: BEGIN Beep; END; ELSE BEGIN Halt; END; END;",
         {"Load 0 4", "ILit 1", "IOpe =", "Load 0 4", "ILit 3", "IOpe >=", "Load 0 4", "ILit 5", "IOpe <=",
          "BOpe AND", "BOpe OR", "JmpC 24", "NewL 3", "NewL 3", "Exec BEEP", "NewL 3", "JmpA 28", "NewL 3",
          "NewL 3", "Exec HALT", "NewL 3", "NewL 4"}},
    };
    for (const TCase& c : cases) {
        // A new parser for every case keeps the addresses and the table independent of the case
        // before.
        TSeqParser p(TSeqParser::CodeVersion);
        const TResult r = Compile(p, "VAR i: INTEGER;\nBEGIN\n" + c.Statement + "\nEND.\n");
        ASSERT_EQ(r.ErrorCount, 0) << c.Name;
        const std::vector<std::string> l = Listing(p);
        // The length is asserted first, since the slice below would otherwise run past the end of
        // a listing that came out too short.
        ASSERT_GE(l.size(), 7 + c.Code.size()) << c.Name;
        EXPECT_EQ(std::vector<std::string>(l.begin() + 7, l.begin() + 7 + long(c.Code.size())), c.Code) << c.Name;
        // Pins the offset of 7 used above: one global fills 2 to 4, the jump is at 5 and the main
        // block's first line mark at 6. Should that frame change, this check tells it apart from a
        // change in the statement's own code.
        EXPECT_EQ(l[6], "NewL 3") << c.Name;
    }
}

TEST(SeqParser, BooleanCaseSelectorIsWidenedToZeroOrOne)
{
    // CASE compares integers of 4 bytes, but a BOOLEAN occupies one. The selector is therefore
    // turned into a literal: if b is false JmpC 11 reaches "ILit 0", otherwise "ILit 1" is pushed
    // and JmpA 12 skips the zero. Both ways meet at 12, where the label is compared. The empty
    // branch still gets its closing JmpA 16.
    TSeqParser p(TSeqParser::CodeVersion);
    const TResult r = Compile(p, "VAR b: BOOLEAN;\nBEGIN\nCASE b OF 1: ; END;\nEND.\n");
    ASSERT_EQ(r.ErrorCount, 0);
    const std::vector<std::string> l = Listing(p);
    EXPECT_EQ(std::vector<std::string>(l.begin() + 7, l.begin() + 16),
              (std::vector<std::string>{"Load 0 1", "JmpC 11", "ILit 1", "JmpA 12", "ILit 0", "ILit 1", "IOpe =",
                                        "JmpC 16", "JmpA 16"}));
}

TEST(SeqParser, ProceduresFunctionsAndArguments)
{
    // Parameters lie below the frame at negative offsets, the last one nearest: 256 bytes of
    // string, 4 of address and 4 of INTEGER make 264. P releases these with its 12 bytes of
    // locals, hence -276. F releases only its argument of 4 bytes, so the result stays on the
    // stack, where it serves as P's first argument.
    TSeqParser p(TSeqParser::CodeVersion);
    const TResult r = Compile(p,
                              "VAR g: INTEGER; d: DOUBLE;\n"
                              "PROCEDURE P(a: INTEGER; VAR b: DOUBLE; s: STRING);\n"
                              "VAR l: INTEGER; m: DOUBLE;\n"
                              "BEGIN l := a; b := l; g := a; END;\n"
                              "FUNCTION F(x: INTEGER): INTEGER;\n"
                              "BEGIN F := x * 2; END;\n"
                              "BEGIN P(F(g), d, 'x'); END.\n");
    ASSERT_EQ(r.ErrorCount, 0) << r.Text.constData();
    EXPECT_EQ(Listing(p), (std::vector<std::string>{
                              "NewL 1", "Exec init", "Alct 4", "ILit 0", "Stor 0 4", "Alct 8", "RLit 0", "Stor 4 8",
                              "JmpA 34",
                              // P: locals l at 0, m at 4; parameters s -256, b -260 (an address), a -264.
                              "SetS keep 12", "NewL 4", "NewL 4", "StLd -264 4", "StSt 0 4", "NewL 4", "StLd 0 4",
                              "ItoR", "DfrS -260 8", "NewL 4", "StLd -264 4", "Stor 0 4", "NewL 4", "SetS drop -276",
                              "Ret",
                              // F: x at -4, the result below it at -8.
                              "SetS keep 0", "NewL 6", "NewL 6", "StLd -4 4", "ILit 2", "IOpe *", "StSt -8 4",
                              "NewL 6", "SetS drop -4", "Ret",
                              // Main: room for F's result, its argument, the call; d by address; the string.
                              "NewL 7", "NewL 7", "SetS keep 4", "Load 0 4", "Call 24", "AtoS 4", "StrL 'x'",
                              "Call 9", "NewL 7", "NewL 7", "Exec exit"}));
    // The procedure stays, its parameters and locals are gone.
    ASSERT_TRUE(p.Scanner.AddToBuffer("P"));
    // FindObject takes the position of a name in the scanner's buffer, which the AddToBuffer call
    // before it leaves in idPos.
    const TParseObj* proc = p.FindObject(0, p.Scanner.idPos);
    ASSERT_TRUE(proc);
    EXPECT_EQ(proc->parStr, QByteArray("IrS"));
    // The entry address is that of P's "SetS keep 12", the target of the "Call 9" in the main
    // block.
    EXPECT_EQ(proc->lJmpAdr, 9);
    // Only the locals are counted, 4 bytes for l and 8 for m; the parameters are not part of this
    // size.
    EXPECT_EQ(proc->fVarSize, 12);
    ASSERT_TRUE(p.Scanner.AddToBuffer("L"));
    // Scope ends with the procedure: its local must no longer be found, or a main block could use
    // an address that belongs to a frame already released.
    EXPECT_EQ(p.FindObject(0, p.Scanner.idPos), nullptr);
}

TEST(SeqParser, VariableArgumentsAndTextParameters)
{
    // A TEXT value occupies 268 bytes, so the globals lie at 0 (t), 268 (a, three INTEGERs) and
    // 280 (s). In Q the parameter i is an address at -4, j is at 0 and la at 4. The source covers
    // each way an argument can be handed on: by value or by address, from a global, a local, a
    // parameter or an array element.
    TSeqParser p(TSeqParser::CodeVersion);
    const TResult r = Compile(p,
                              "VAR t: TEXT; a: ARRAY [1..3] OF INTEGER; s: STRING; ok: BOOLEAN;\n"
                              "PROCEDURE R(VAR k: INTEGER); BEGIN k := 1; END;\n"
                              "PROCEDURE Q(VAR i: INTEGER); VAR j: INTEGER; la: ARRAY [0..1] OF INTEGER;\n"
                              "BEGIN R(i); R(j); R(la[1]); R(a[2]); END;\n"
                              "PROCEDURE W(f: TEXT); BEGIN Writeln(f, 'a'); END;\n"
                              "PROCEDURE V(f: TEXT); BEGIN W(f); END;\n"
                              "PROCEDURE U(VAR f: TEXT); BEGIN W(f); END;\n"
                              "BEGIN V(t); U(t); ok := ParseInt(s, a[1]); END.\n");
    ASSERT_EQ(r.ErrorCount, 0) << r.Text.constData();
    // The program is too long for a full listing to be readable, so single telling instructions
    // are looked up instead. Their order is not covered here.
    const std::vector<std::string> l = Listing(p);
    EXPECT_TRUE(Contains(l, "DfrS -4 4"));   // k := 1 through the address
    EXPECT_TRUE(Contains(l, "StLd -4 4"));   // i passed on: the address it holds
    EXPECT_TRUE(Contains(l, "AbsA 0"));      // the local j
    EXPECT_TRUE(Contains(l, "ArOp 6 4"));    // an element of the local array
    EXPECT_TRUE(Contains(l, "ArOp 7 268"));  // an element of the global array
    EXPECT_TRUE(Contains(l, "AbsA -268"));   // W's TEXT value handed to Writeln by address
    EXPECT_TRUE(Contains(l, "StLd -268 268"));  // V's TEXT value passed on from its own slot
    EXPECT_TRUE(Contains(l, "DtoS -4 268"));  // U's TEXT variable passed as a value
    EXPECT_TRUE(Contains(l, "Load 0 268"));   // the global TEXT as a value
    EXPECT_TRUE(Contains(l, "AtoS 280"));     // s by address
}

TEST(SeqParser, ExpressionsOperatorsAndConstants)
{
    // Every expression is assigned to a target of matching type, so the last expected instruction
    // is the store to that variable's address and size.
    struct TCase {
        const char* Name;
        QByteArray Expr;
        const char* Target;  // variable assigned
        std::vector<std::string> Code;
    };
    // Globals: i 0 (INTEGER), d 4 (DOUBLE), b 12 (BOOLEAN), s 13 (STRING).
    const TCase cases[] = {
        {"integer division is DOUBLE", "7 / 2", "d", {"ILit 7", "ILit 2", "ItoR", "ISwR", "ROpe /", "Stor 4 8"}},
        {"remainder", "7 MOD 2", "i", {"ILit 7", "ILit 2", "IOpe MOD", "Stor 0 4"}},
        {"integer left of a double", "i * d", "d", {"Load 0 4", "Load 4 8", "ISwR", "ROpe *", "Stor 4 8"}},
        {"double left of an integer", "d - i", "d", {"Load 4 8", "Load 0 4", "ItoR", "ROpe -", "Stor 4 8"}},
        {"concatenation", "'a' + 'b'", "s", {"StrL 'a'", "StrL 'b'", "SOpe +", "Stor 13 256"}},
        {"string comparison", "s <> 'x'", "b", {"Load 13 256", "StrL 'x'", "SOpe NEQ", "Stor 12 1"}},
        {"leading minus on the first term", "-i * 2 + 1", "i",
         {"Load 0 4", "ILit 2", "IOpe *", "IOpe NEG", "ILit 1", "IOpe +", "Stor 0 4"}},
        {"unary plus", "+d", "d", {"Load 4 8", "Stor 4 8"}},
        {"bitwise", "i AND 3 OR NOT i", "i",
         {"Load 0 4", "ILit 3", "IOpe AND", "Load 0 4", "IOpe NOT", "IOpe OR", "Stor 0 4"}},
        {"boolean", "(i > 1) AND NOT b OR TRUE", "b",
         {"Load 0 4", "ILit 1", "IOpe >", "Load 12 1", "BOpe NOT", "BOpe AND", "BLit 1", "BOpe OR", "Stor 12 1"}},
        {"constants as literals", "Pi + Com2", "d", {"RLit 3.14159265358979", "ILit 2", "ItoR", "ROpe +", "Stor 4 8"}},
        {"string constant", "Esc", "s", {"StrL 'Esc'", "Stor 13 256"}},
        {"built-in variable and function", "AddInt(Level, 3) = '7'", "b",
         {"Exec LEVEL", "ILit 3", "Exec ADDINT", "StrL '7'", "SOpe =", "Stor 12 1"}},
        {"function without parameters", "SeqTime", "d", {"Exec SEQTIME", "Stor 4 8"}},
        {"real comparison", "d >= 1.5", "b", {"Load 4 8", "RLit 1.5", "ROpe >=", "Stor 12 1"}},
        {"integer argument of a DOUBLE parameter", "SQRT(i)", "d", {"Load 0 4", "ItoR", "Exec SQRT", "Stor 4 8"}},
    };
    for (const TCase& c : cases) {
        TSeqParser p(TSeqParser::CodeVersion);
        const QByteArray src = "VAR i: INTEGER; d: DOUBLE; b: BOOLEAN; s: STRING;\nBEGIN\n" + QByteArray(c.Target) +
                               " := " + c.Expr + ";\nEND.\n";
        const TResult r = Compile(p, src);
        ASSERT_EQ(r.ErrorCount, 0) << c.Name << ": " << r.Text.constData();
        const std::vector<std::string> l = Listing(p);
        // After the four globals (12 instructions), the jump, two NewL.
        const std::vector<std::string> got(l.begin() + 17, l.begin() + 17 + long(c.Code.size()));
        EXPECT_EQ(got, c.Code) << c.Name;
    }
    // A built-in variable is assigned through its setter, read through its getter.
    TSeqParser p(TSeqParser::CodeVersion);
    // With no globals there is no jump either, so the first statement's code starts at address 4,
    // behind the start call and two line marks.
    ASSERT_EQ(Compile(p, "BEGIN Level := Level + 1; Voltage := 2; END.").ErrorCount, 0);
    ASSERT_TRUE(p.Scanner.AddToBuffer("Level"));
    const TParseObj* level = p.FindObject(0, p.Scanner.idPos);
    const std::vector<std::string> l = Listing(p);
    EXPECT_EQ(std::vector<std::string>(l.begin() + 4, l.begin() + 9),
              (std::vector<std::string>{"Exec LEVEL", "ILit 1", "IOpe +", "Exec LEVEL", "NewL 1"}));
    // Reading and assigning Level both list as "Exec LEVEL". Only the bound function tells them
    // apart, so the getter is checked at address 4 and the setter at 7, after the sum has been
    // formed.
    EXPECT_EQ(p.Code->Code[4].fct, level->rwGetFunc);
    EXPECT_EQ(p.Code->Code[7].fct, level->rwSetfunc);
    EXPECT_TRUE(Contains(l, "ItoR"));  // Voltage := 2
}

TEST(SeqParser, ProgramNameKeepsItsCase)
{
    // One parser serves all three compilations, which also shows that state of an earlier program
    // does not leak into the next.
    TSeqParser p(TSeqParser::CodeVersion);
    ASSERT_EQ(Compile(p, "PROGRAM MixedCase_1;\nBEGIN END.").ErrorCount, 0);
    EXPECT_EQ(p.Header.Name, QByteArray("MixedCase_1"));
    // Names after it are folded again; the name is cut to 40 characters.
    ASSERT_EQ(Compile(p, "PROGRAM " + QByteArray(50, 'n') + ";\nVAR x: INTEGER;\nBEGIN X := 1; END.").ErrorCount, 0);
    // A name of 50 characters arrives as its first 40, without an error. The mixed use of x and X
    // in the same source shows that the kept case is confined to the program name.
    EXPECT_EQ(p.Header.Name, QByteArray(40, 'n'));
    ASSERT_EQ(Compile(p, "BEGIN END.").ErrorCount, 0);
    // A source without PROGRAM must clear the name left by the previous compilation.
    EXPECT_EQ(p.Header.Name, QByteArray());
}

TEST(SeqParser, ProgramsThatCompile)
{
    // Only acceptance is tested here: the programs are compiled, and neither their code nor their
    // effect is looked at.
    struct TCase {
        const char* Name;
        QByteArray Source;
    };
    // Several rows mark the accepted side of a border whose other side is in the table of faulty
    // sources: 20 parameters pass and 21 fail, ten dimensions pass and eleven fail. A local may
    // reuse the name of parameter A in P(A, B), while one named like the last parameter, B, is
    // refused. When a limit moves, both tables have to follow.
    const TCase cases[] = {
        {"StartSequence with END", "StartSequence\nEND."},
        {"BEGIN with EndSequence", "BEGIN\nEndSequence."},
        {"keywords in any case", "var x: integer;\nbegin\n  if x = 1 then x := 2; end;\nEnd."},
        {"comparisons in parentheses", "VAR a, b: DOUBLE; ok: BOOLEAN;\nBEGIN ok := (a > 1) AND (b > 2); END."},
        {"PARAMETER section", "VAR a: INTEGER;\nPARAMETER p: INTEGER;\nBEGIN p := a; END."},
        {"several groups", "VAR a: INTEGER;\nPROCEDURE P; BEGIN a := 1; END;\nCONST c = 2;\nVAR b: INTEGER;\n"
                           "FUNCTION F: INTEGER; BEGIN F := c; END;\nBEGIN P; b := F; END."},
        {"parameter hides a built-in",
         "PROCEDURE P(WAIT: INTEGER); BEGIN WAIT := 1; END;\nBEGIN P(1); Wait(2); END."},
        {"local reuses an earlier parameter", "PROCEDURE P(A, B: INTEGER);\nVAR A: INTEGER;\nBEGIN A := B; END;\nBEGIN END."},
        {"recursion", "VAR y: INTEGER;\nFUNCTION F(n: INTEGER): INTEGER;\nBEGIN IF n > 0 THEN F := n + F(n - 1); ELSE F := 0; END; END;\n"
                      "VAR x: INTEGER;\nBEGIN x := F(3); END."},
        {"empty statements", "BEGIN ; ; Beep;; END."},
        {"negative constants", "CONST a = -5; b = -2.5; c = 'text';\nVAR d: DOUBLE;\nBEGIN d := a + b; END."},
        {"constant bounds and indices", "CONST n = 3;\nVAR a: ARRAY [1..n, 0..3] OF STRING;\nBEGIN a[n, 3] := 'x'; END."},
        {"index expressions", "VAR a: ARRAY [1..3] OF INTEGER; i: INTEGER;\nBEGIN a[i + 1] := a[1 * 2]; END."},
        {"CASE ranges of constants", "CONST lo = 2; hi = 4;\nVAR i: INTEGER;\nBEGIN CASE i OF lo..hi, 9: ; END; END."},
        {"final point behind a comment", "BEGIN END { done } ."},
        {"20 parameters", "PROCEDURE P(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, "
                          "a19, a20: INTEGER); BEGIN END;\nBEGIN END."},
        {"ten dimensions", "VAR a: ARRAY [0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1] OF BOOLEAN;\n"
                           "BEGIN END."},
        {"TEXT value passed on", "VAR t: TEXT;\nPROCEDURE W(f: TEXT); BEGIN END;\nBEGIN W(t); END."},
    };
    for (const TCase& c : cases) {
        TSeqParser p(TSeqParser::CodeVersion);
        const TResult r = Compile(p, c.Source);
        EXPECT_EQ(r.ErrorCount, 0) << c.Name << ": " << r.ErrorCode << " " << r.Text.constData() << " line " << r.Line;
        // Events is checked besides ErrorCount so that a report which does not raise the count
        // would be noticed too.
        EXPECT_EQ(r.Events, 0) << c.Name;
    }
}

TEST(SeqParser, FirstErrorOfFaultySources)
{
    // Eighty characters between the quotes are too long for a string literal. The text is used
    // once in a constant and once as an argument, as both places must give error 31.
    const QByteArray long80 = "'" + QByteArray(80, 'x') + "'";
    QByteArray tooManyBranches = "VAR i: INTEGER;\nBEGIN\nCASE i OF\n";
    for (int k = 0; k < 257; ++k)
        tooManyBranches += QByteArray::number(k) + ": ;\n";
    tooManyBranches += "END;\nEND.";
    QByteArray params21 = "PROCEDURE P(";
    for (int k = 1; k <= 21; ++k)
        params21 += (k > 1 ? ", a" : "a") + QByteArray::number(k);
    params21 += ": INTEGER); BEGIN END;\nBEGIN END.";
    // Three hundred nested parentheses are valid in form but too deep. This source is kept out of
    // the table because its event carries number 32, while the table's loop expects 1.
    const QByteArray deep = "VAR x: INTEGER;\nBEGIN\nx := " + QByteArray(300, '(') + "1" + QByteArray(300, ')') + ";\nEND.";

    // Code is compared with the parser's ErrorCode and Line with the event's line counted from 1.
    struct TCase {
        const char* Name;
        QByteArray Source;
        int Code;
        int Line;
    };
    const TCase cases[] = {
        // Edge cases of the language.
        {"last statement needs its semicolon", "VAR x: INTEGER;\nBEGIN\nx := 1\nEND.\n", 5, 4},
        {"no final point", "BEGIN\nEND\n", 10, 3},
        {"file ends right after END", "BEGIN\nEND", 14, 2},
        {"real assigned to an integer", "VAR i: INTEGER;\nBEGIN\ni := 1.5;\nEND.", 17, 3},
        {"strings subtracted", "VAR s: STRING;\nBEGIN\ns := 'a' - 'b';\nEND.", 27, 3},
        {"AND binds tighter", "VAR a, b: DOUBLE; ok: BOOLEAN;\nBEGIN\nok := a > 1 AND b > 2;\nEND.", 27, 3},
        {"booleans compared", "VAR ok: BOOLEAN;\nBEGIN\nok := TRUE = FALSE;\nEND.", 25, 3},
        {"strings ordered", "VAR ok: BOOLEAN;\nBEGIN\nok := 'a' < 'b';\nEND.", 25, 3},
        {"function result outside its body", "VAR x: INTEGER;\nFUNCTION f: INTEGER;\nBEGIN\nf := 5;\nEND;\nBEGIN\nf := 5;\nEND.", 11, 7},
        {"constant index outside the bounds", "VAR a: ARRAY [1..3, 0..9] OF DOUBLE;\nBEGIN\na[4, 0] := 1;\nEND.", 48, 3},
        {"only the first error", "BEGIN\nx := 1;\ny := 2\nEND", 1, 2},
        // One case per error code.
        {"unknown identifier", "BEGIN\nx := 1;\nEND.", 1, 2},
        {"procedure head", "PROCEDURE P x;\nBEGIN END;\nBEGIN END.", 2, 1},
        {"factor that cannot start", "VAR x: INTEGER;\nBEGIN\nx := ;\nEND.", 3, 3},
        {"minus before a string constant", "CONST s = -'a';\nBEGIN END.", 3, 1},
        {"WHILE without DO", "VAR x: INTEGER;\nBEGIN\nWHILE x < 1\nx := 1; END;\nEND.", 6, 4},
        {"FOR without DO", "VAR i: INTEGER;\nBEGIN\nFOR i := 1 TO 2 Beep; END;\nEND.", 6, 3},
        {"constant without a literal", "CONST c = x;\nBEGIN END.", 7, 1},
        {"missing :=", "VAR x: INTEGER;\nBEGIN\nx 1;\nEND.", 9, 3},
        {"FOR without :=", "VAR i: INTEGER;\nBEGIN\nFOR i = 1 TO 2 DO END;\nEND.", 9, 3},
        {"assignment to a constant", "BEGIN\nCom1 := 2;\nEND.", 11, 2},
        {"built-in function as a statement", "BEGIN\nSQRT(2);\nEND.", 11, 2},
        {"no BEGIN", "VAR x: INTEGER;\nWHILE x < 1 DO END;\nEND.", 12, 2},
        {"first declaration FUNCTION is no group", "FUNCTION F: INTEGER;\nBEGIN END;\nBEGIN END.", 12, 1},
        {"procedure block without BEGIN", "PROCEDURE P;\nBeep;\nEND;\nBEGIN END.", 12, 2},
        {"read-only variable", "BEGIN\nReadOnly := 1;\nEND.", 13, 2},
        {"end of file after a statement", "BEGIN\nBeep;", 14, 2},
        {"end of file in a block", "BEGIN\nBeep;\n", 14, 3},
        {"IF without END", "BEGIN\nIF TRUE THEN\nBeep;\n", 15, 4},
        {"WHILE without END", "BEGIN\nWHILE TRUE DO\nBeep;\n", 15, 4},
        {"CASE without END", "VAR i: INTEGER;\nBEGIN\nCASE i OF 1: ;\n", 15, 4},
        {"REPEAT without UNTIL", "BEGIN\nREPEAT Beep; END;\nEND.", 16, 2},
        {"condition not BOOLEAN", "BEGIN\nIF 1 THEN Beep; END;\nEND.", 17, 2},
        {"CASE without OF", "VAR i: INTEGER;\nBEGIN\nCASE i 1: ; END;\nEND.", 17, 3},
        {"FOR on a DOUBLE", "VAR d: DOUBLE;\nBEGIN\nFOR d := 1 TO 2 DO END;\nEND.", 17, 3},
        {"FOR on a procedure", "BEGIN\nFOR Beep := 1 TO 2 DO END;\nEND.", 17, 2},
        {"unary minus on a boolean", "VAR b: BOOLEAN;\nBEGIN\nb := -TRUE;\nEND.", 17, 3},
        {"NOT on a string", "VAR s: STRING;\nBEGIN\ns := NOT 'a';\nEND.", 17, 3},
        {"mixed operands", "VAR s: STRING;\nBEGIN\ns := 'a' + 1;\nEND.", 17, 3},
        {"procedure as a value", "VAR i: INTEGER;\nBEGIN\ni := Beep;\nEND.", 17, 3},
        {"index not INTEGER", "VAR a: ARRAY [1..3] OF INTEGER;\nBEGIN\na[Pi] := 1;\nEND.", 17, 3},
        {"index starting otherwise", "VAR a: ARRAY [1..3] OF INTEGER;\nBEGIN\na[(1)] := 1;\nEND.", 17, 3},
        {"element type", "VAR a: ARRAY [1..3] OF TEXT;\nBEGIN END.", 17, 1},
        {"variable argument of another type", "VAR d: DOUBLE; ok: BOOLEAN; s: STRING;\nBEGIN\nok := ParseInt(s, d);\nEND.", 17, 3},
        {"missing ( of a call", "BEGIN\nWait 1;\nEND.", 18, 2},
        {"missing , of a call", "VAR s: STRING;\nBEGIN\ns := AddInt(1 2);\nEND.", 18, 3},
        {"PROGRAM without a name", "PROGRAM ;\nBEGIN END.", 19, 1},
        {"procedure without a name", "PROCEDURE ;\nBEGIN END.", 19, 1},
        {"name list", "VAR a, : INTEGER;\nBEGIN END.", 19, 1},
        {"constant without =", "CONST c 5;\nBEGIN END.", 20, 1},
        {"unknown type", "VAR x: REAL;\nBEGIN END.", 21, 1},
        {"array parameter", "PROCEDURE P(a: ARRAY);\nBEGIN END;\nBEGIN END.", 21, 1},
        {"missing colon", "VAR x INTEGER;\nBEGIN END.", 22, 1},
        {"function without result type", "PROCEDURE Q; BEGIN END;\nFUNCTION F;\nBEGIN END;\nBEGIN END.", 22, 2},
        {"junk after a CASE label", "VAR i: INTEGER;\nBEGIN\nCASE i OF 1 BEGIN END; END;\nEND.", 22, 3},
        {"junk after a CASE branch", "VAR i: INTEGER;\nBEGIN\nCASE i OF 1: ; ; END;\nEND.", 22, 3},
        {"duplicate global", "VAR x: INTEGER;\nx: DOUBLE;\nBEGIN END.", 23, 2},
        {"global named like a built-in", "VAR WAIT: INTEGER;\nBEGIN END.", 23, 1},
        {"local named like the last parameter", "PROCEDURE P(A, B: INTEGER);\nVAR B: INTEGER;\nBEGIN END;\nBEGIN END.", 23, 2},
        {"local named like its procedure", "PROCEDURE P;\nVAR P: INTEGER;\nBEGIN END;\nBEGIN END.", 23, 2},
        {"bad parameter letter", "BEGIN\nBad(1);\nEND.", 24, 2},
        {"IF without THEN", "BEGIN\nIF TRUE Beep;\nEND;\nEND.", 26, 2},
        {"ELSIF without THEN", "BEGIN\nIF TRUE THEN Beep;\nELSIF FALSE Beep;\nEND;\nEND.", 26, 3},
        {"ill-formed number in a constant", "CONST c = 3-1;\nBEGIN END.", 30, 1},
        {"ill-formed number in an expression", "VAR d: DOUBLE;\nBEGIN\nd := 3-1;\nEND.", 30, 3},
        {"long string in a constant", "CONST s = " + long80 + ";\nBEGIN END.", 31, 1},
        {"long string as an argument", "BEGIN\nShow(" + long80 + ");\nEND.", 31, 2},
        {"string not closed", "BEGIN\nShow('abc);\nEND.", 31, 2},
        {"missing ) of a factor", "VAR x: INTEGER;\nBEGIN\nx := (1 + 2;\nEND.", 32, 3},
        {"missing ) of a call", "BEGIN\nWait(1;\nEND.", 32, 2},
        {"too many arguments", "BEGIN\nWait(1, 2);\nEND.", 32, 2},
        {"parameter list not closed", "PROCEDURE P(a: INTEGER;\nBEGIN END;\nBEGIN END.", 32, 2},
        {"name longer than 255", "VAR " + QByteArray(300, 'a') + ": INTEGER;\nBEGIN END.", 35, 1},
        {"array type without [", "VAR a: ARRAY 1..3] OF INTEGER;\nBEGIN END.", 44, 1},
        {"index without [", "VAR a: ARRAY [1..3] OF INTEGER;\nBEGIN\na := 1;\nEND.", 44, 3},
        {"bounds not closed", "VAR a: ARRAY [1..3 OF INTEGER;\nBEGIN END.", 45, 1},
        {"index not closed", "VAR a: ARRAY [1..3] OF INTEGER;\nBEGIN\na[1 := 2;\nEND.", 45, 3},
        {"bound without ..", "VAR a: ARRAY [1 3] OF INTEGER;\nBEGIN END.", 46, 1},
        {"low bound above high", "VAR a: ARRAY [3..1] OF INTEGER;\nBEGIN END.", 47, 1},
        {"FOR without TO", "VAR i: INTEGER;\nBEGIN\nFOR i := 1 DO Beep; END;\nEND.", 49, 3},
        {"too few indices", "VAR a: ARRAY [1..3, 1..3] OF INTEGER;\nBEGIN\na[1] := 1;\nEND.", 50, 3},
        {"too many indices", "VAR a: ARRAY [1..3, 1..3] OF INTEGER;\nBEGIN\na[1, 1, 1] := 1;\nEND.", 50, 3},
        {"literal for a VAR parameter", "VAR ok: BOOLEAN; i: INTEGER;\nBEGIN\nok := ParseInt('1', i);\nEND.", 100, 3},
        {"constant for a VAR parameter", "VAR ok: BOOLEAN; s: STRING;\nBEGIN\nok := ParseInt(s, Com1);\nEND.", 100, 3},
        {"array without OF", "VAR a: ARRAY [1..3] INTEGER;\nBEGIN END.", 101, 1},
        {"scope: parameter gone after the procedure", "PROCEDURE P(A: INTEGER);\nBEGIN END;\nBEGIN\nA := 1;\nEND.", 1, 4},
        // Mended faults.
        {"bound above 255", "VAR a: ARRAY [0..256] OF BOOLEAN;\nBEGIN END.", 17, 1},
        {"negative bound", "CONST n = -1;\nVAR a: ARRAY [n..5] OF BOOLEAN;\nBEGIN END.", 17, 2},
        {"array larger than any data stack", "VAR a: ARRAY [0..255, 0..255] OF INTEGER;\nBEGIN END.", 17, 1},
        {"CASE on a literal", "BEGIN\nCASE 1 OF 1: ; END;\nEND.", 17, 2},
        {"CASE on a constant", "BEGIN\nCASE Com1 OF 1: ; END;\nEND.", 17, 2},
        {"unknown CASE label", "VAR i: INTEGER;\nBEGIN\nCASE i OF k: ; END;\nEND.", 1, 3},
        {"unknown array bound", "VAR a: ARRAY [1..n] OF INTEGER;\nBEGIN END.", 1, 1},
        {"CASE label of another type", "VAR i: INTEGER;\nBEGIN\nCASE i OF Esc: ; END;\nEND.", 17, 3},
        {"a real number is no CASE label", "VAR i: INTEGER;\nBEGIN\nCASE i OF 1.5: ; END;\nEND.", 22, 3},
        {"CASE range without high value", "VAR i: INTEGER;\nBEGIN\nCASE i OF 1..: ; END;\nEND.", 17, 3},
        {"eleven dimensions", "VAR a: ARRAY [0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1, 0..1] OF BOOLEAN;\n"
                              "BEGIN END.", 17, 1},
        {"21 parameters", params21, 17, 1},
        {"257 CASE branches", tooManyBranches, 17, 260},
        {"TEXT value assigned", "VAR t, u: TEXT;\nBEGIN\nu := t;\nEND.", 17, 3},
        {"TEXT value in an expression", "VAR t: TEXT; s: STRING;\nBEGIN\ns := t;\nEND.", 17, 3},
        {"TEXT value for a STRING parameter", "VAR t: TEXT;\nBEGIN\nShow(t);\nEND.", 17, 3},
        {"TEXT values compared", "VAR t: TEXT;\nPROCEDURE W(f: TEXT); BEGIN END;\nBEGIN\nW(t = t);\nEND.", 17, 4},
    };
    for (const TCase& c : cases) {
        TSeqParser p(TSeqParser::CodeVersion);
        const TResult r = Compile(p, c.Source);
        // Compilation ends at the first error. The row "only the first error" has two unknown
        // names and no final point, yet just one report is expected.
        EXPECT_EQ(r.ErrorCount, 1) << c.Name;
        EXPECT_EQ(r.Events, 1) << c.Name;
        EXPECT_EQ(r.ErrorCode, c.Code) << c.Name;
        // The event number is 1 for every row, so the particular error can be told only from
        // ErrorCode and the text.
        EXPECT_EQ(r.Number, 1) << c.Name;
        EXPECT_EQ(r.Column, 0) << c.Name;
        EXPECT_EQ(r.Line, c.Line) << c.Name;
        // The expected text is taken from the compiler's own table, so rewording a message does
        // not break these rows.
        QByteArray text = SeqErrorText(c.Code);
        // The text of error 23 contains the duplicate name and cannot be compared as a fixed
        // string. Its beginning and end are checked instead; if they do not match, "?" is
        // expected, which makes the comparison below fail and print the text received.
        if (c.Code == 23)
            text = r.Text.startsWith(" Identifer ") && r.Text.endsWith(" already defined !") ? r.Text : "?";
        EXPECT_EQ(r.Text, text) << c.Name;
    }

    // Error 23 names the duplicate.
    TSeqParser p(TSeqParser::CodeVersion);
    // The name is reported in upper case although the source writes x, because identifiers are
    // folded.
    EXPECT_EQ(Compile(p, "VAR x: INTEGER;\nx: DOUBLE;\nBEGIN END.").Text, QByteArray(" Identifer X already defined !"));
    // Nesting deeper than the compiler takes.
    const TResult r = Compile(p, deep);
    EXPECT_EQ(r.ErrorCount, 1);
    // Number 32 marks a program that exceeds the compiler's capacity, and the message is then the
    // general one and not a text from the error table.
    EXPECT_EQ(r.Number, 32);
    EXPECT_EQ(r.Text, QByteArray("Sequence too big"));
}

TEST(SeqParser, CapacityLimit)
{
    // 6 instructions around the main block, 3 per Wait(1), 2 per Beep.
    const auto source = [](int waits, int beeps) {
        // Mixing two statements of different length lets the total be set exactly: replacing one
        // Beep by one Wait(1) adds a single instruction.
        QByteArray s = "BEGIN\n";
        for (int i = 0; i < waits; ++i)
            s += "Wait(1);\n";
        for (int i = 0; i < beeps; ++i)
            s += "Beep;\n";
        return s + "END.\n";
    };
    TSeqParser p(TSeqParser::CodeVersion);
    // 6 + 1 * 3 + 2043 * 2 = 4095 instructions, the largest program that still fits.
    TResult r = Compile(p, source(1, 2043));
    EXPECT_EQ(r.ErrorCount, 0);
    EXPECT_EQ(p.Code->LastAdr, 4095);
    // The last used address is 4094, one below LastAdr. Finding the exit call there proves that
    // the program was completed and not cut off.
    EXPECT_EQ(p.Code->Code[4094].instr, FctType::Exec);
    EXPECT_EQ(p.Code->Code[4094].name, ExitFuncName);

    // One instruction more: the exit call no longer fits.
    r = Compile(p, source(2, 2042));
    EXPECT_EQ(r.ErrorCount, 1);
    EXPECT_EQ(r.Number, 32);
    EXPECT_EQ(r.Column, 31);
    EXPECT_EQ(r.Text, QByteArray("Sequence too big"));

    // Far more: reported where the compiler looks next.
    r = Compile(p, "VAR x: INTEGER;\n" + source(0, 0).replace("END.", QByteArray("x := 1;\n").repeated(2000) + "END."));
    EXPECT_EQ(r.Number, 32);
    EXPECT_LT(r.Line, 2000);
}

TEST(SeqParser, SamplesCompileAndReloadIdentically)
{
    // The stored files go to a folder of the test's own, so that nothing is written next to the
    // samples.
    TTempFolder dir;
    for (const char* name : SampleNames) {
        const QByteArray src = Sample(name);
        ASSERT_FALSE(src.isEmpty()) << name;
        TSeqParser p(TSeqParser::CodeVersion);
        const TResult r = Compile(p, src);
        ASSERT_EQ(r.ErrorCount, 0) << name << ": " << r.ErrorCode << r.Text.constData() << " line " << r.Line;
        const std::vector<std::string> l = Listing(p);
        // Guards the fixed positions read below, from the front and from the back.
        ASSERT_GE(l.size(), 4u);
        EXPECT_EQ(l[0], "NewL 1") << name;
        EXPECT_EQ(l[1], "Exec init") << name;
        // The line number before the exit call depends on the length of the sample, so only the
        // mnemonic is compared.
        EXPECT_EQ(l[l.size() - 2].substr(0, 5), "NewL ") << name;
        EXPECT_EQ(l.back(), "Exec exit") << name;
        EXPECT_EQ(p.Header.Name, QFileInfo(QString::fromLatin1(name)).completeBaseName().toLatin1()) << name;

        const QString cod = dir.File(QString::fromLatin1(name) + ".cod");
        const QString def = dir.File(QString::fromLatin1(name) + ".def");
        ASSERT_EQ(p.StoreCode(cod), 0);
        ASSERT_EQ(p.StoreDefinition(def), 0);
        // The definition file has a fixed part of 8278 bytes and 93 more for each object in the
        // table; with 100 objects that makes 17578. A changed record layout shows up here first.
        EXPECT_EQ(ReadFileBytes(def).size(), 82 + 8192 + 4 + 93 * p.ObjList.Count());

        // A second host with the registration of the compilation.
        TSeqParser q(TSeqParser::CodeVersion);
        // This parser never sees the source. It goes through the same preparation as in Compile,
        // without opening a text or calling Parse.
        q.InitParser(TSeqParser::DefaultCodeSize, TSeqParser::DefaultStackSize);
        q.ResetParser();
        // The built-ins must be registered before LoadCode and be the same as at compilation,
        // since the loaded calls refer to them.
        RegisterWithExtras(q);
        ASSERT_EQ(q.ErrorCode, 0);
        ASSERT_EQ(q.LoadCode(cod, TSeqParser::DefaultCodeSize), 0) << name;
        // Asserted before the loop, because the loop reads both programs up to p's length.
        ASSERT_EQ(q.Code->LastAdr, p.Code->LastAdr) << name;
        for (int a = 0; a < p.Code->LastAdr; ++a) {
            const InstrType& A = p.Code->Code[size_t(a)];
            const InstrType& B = q.Code->Code[size_t(a)];
            EXPECT_TRUE(SameInstr(A, B)) << name << " " << a;
            if (A.instr == FctType::Exec) {
                // The name of a call is resolved through each parser's own scanner, so this
                // compares the identifiers themselves and not just the stored values.
                EXPECT_EQ(Render(p, A), Render(q, B)) << name << " " << a;
            }
        }
        // Writing the loaded program again must give the same bytes, which shows that loading has
        // lost nothing the file holds.
        EXPECT_EQ(q.CodeFileData(), ReadFileBytes(cod)) << name;
    }
}

TEST(SeqParser, TraceAndListingSinks)
{
    // Compile is not used here: the sinks have to be attached after InitParser and before Parse,
    // and Compile offers no place between them. The second constructor argument is set only in
    // this test.
    TSeqParser p(TSeqParser::CodeVersion, true);
    TSeqMemo trace, listing;
    // Sixty-four instructions are ample for one global and one assignment, and show that the code
    // size is the caller's choice.
    p.InitParser(64, TSeqParser::DefaultStackSize);
    p.Trace = &trace;
    p.Generator->Memo = &listing;
    p.Scanner.OpenSourceText("VAR x: INTEGER;\nBEGIN x := 1; END.");
    p.ResetParser();
    RegisterSeqTestHost(p);
    p.Parse();
    ASSERT_EQ(p.ErrorCount, 0);
    // A plain literal passes once through each level of the grammar, from statement down to
    // factor, so every level appears exactly once and in the order of descent.
    EXPECT_EQ(trace.Lines, (QList<QByteArray>{"statement", "expression", "term", "factor"}));
    EXPECT_EQ(listing.Lines.first(), QByteArray(" 0     NewL  1"));
    // The number in front is the code address: the global's set-up and jump end at 5, two line
    // marks follow at 6 and 7, the literal is at 8 and its store at 9.
    EXPECT_TRUE(listing.Lines.contains(" 9     Stor  0     4"));
}

TEST(SeqParser, ParseWithoutInitParserIsAProgrammingError)
{
    // The parser is only constructed. Parse must then refuse with an exception, since a wrong
    // order of calls is the caller's mistake and not an error of the sequence to be reported
    // through OnError.
    TSeqParser p(TSeqParser::CodeVersion);
    EXPECT_THROW(p.Parse(), std::logic_error);
}
