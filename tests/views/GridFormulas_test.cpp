// The cell formula evaluator: formulas over a grid of recorded values,
// every result code with its text, the scanner's symbols and the stack of
// the calculator.
#include "views/GridFormulas.h"

#include "controls/FStringGridModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

// The tests live in the evaluator's namespace (its symbol names are short).
namespace GridFormulas {
namespace {

// Columns 5.. hold recorded texts; the formulas sit in column 11.
//   col:  5           6       7          8                    9    10
//   row1: "1.000 kV"  "2.5"   "12.25 %"  "#Double expected"   ""   "1.234 nF"
//   row2: "2.000 kV"  "-4"    "0.5 %"    "7"                  ""   "10 pF"
void FillGrid(TFStringGridModel& g)
{
    g.SetColCount(12);
    g.SetRowCount(3);
    const QStringList header{"Time", "SqNr", "Descr.", "Conn.", "Label", "U rms", "x", "Loss", "Err", "Blank", "Cp", "F"};
    for (int c = 0; c < header.size(); ++c)
        g.SetCells(c, 0, header[c]);
    const QStringList r1{"1.000 kV", "2.5", "12.25 %", "#Double expected", "", "1.234 nF"};
    const QStringList r2{"2.000 kV", "-4", "0.5 %", "7", "", "10 pF"};
    for (int i = 0; i < r1.size(); ++i) {
        g.SetCells(5 + i, 1, r1[i]);
        g.SetCells(5 + i, 2, r2[i]);
    }
}

struct TFormulaCase {
    const char* Formula;
    int Row;
    int Code;
    double Value;  // compared when the code leaves a value (0, 7)
};

class GridFormulasParse : public ::testing::Test {
protected:
    GridFormulasParse()
    {
        FillGrid(Grid);
        Parser.SetDataSource(&Grid);
    }
    TFStringGridModel Grid;
    TGridParser Parser;
};

TEST_F(GridFormulasParse, FormulasGiveTheirValueOrTheirCode)
{
    const TFormulaCase cases[] = {
        // arithmetic, precedence, parentheses, signs, numbers
        {"=1+2*3", 1, 0, 7},
        {"=(1+2)*3", 1, 0, 9},
        {"=8-2-1", 1, 0, 5},
        {"=8/2/4", 1, 0, 1},
        {"=10/4", 1, 0, 2.5},
        {"=-2*3+1", 1, 0, -5},
        {"=+4", 1, 0, 4},
        {"=-(2+3)*2", 1, 0, -10},
        {"=2.5E3", 1, 0, 2500},
        {"=1.5E-3*1000", 1, 0, 1.5},
        {"= {note} 2 (* and * more *) + 3", 1, 0, 5},
        // four values at a time fit the calculator; a fifth would push one out
        {"=1+(2+(3+4))", 1, 0, 10},
        {"=((((1+2)+3)+4)+5)*2", 1, 0, 30},
        {"=1+(2+(3+(4+5)))", 1, 4, 0},
        {"=C[-6,0]*(C[-5,0]+C[-1,0]*(C[-6,0]-C[-5,0]))", 1, 4, 0},
        // relative and absolute references, SI prefixes and units in the cells
        {"=C[-6,0]", 1, 0, 1000},
        {"=C[-6,0]", 2, 0, 2000},
        {"=C[-6,1]", 1, 0, 2000},
        {"=C$[5,2]", 1, 0, 2000},
        {"=c$[5,1]", 2, 0, 1000},
        {"=C[-5,0]*C[-6,0]", 2, 0, -8000},
        {"=C[-1,0]/C[-6,0]", 1, 0, 1.234e-9 / 1000},
        {"=C[-4,0]", 1, 0, 12.25},
        {"=C[-3,0]+C[ -5 , +0 ]", 2, 0, 3},
        // trailing symbols are ignored; "e" belongs to no number
        {"=2*3 7", 1, 0, 6},
        {"=1e5", 1, 0, 1},
        {"=1..5", 1, 0, 1},
        {"=4$", 1, 0, 4},
        // 7: outside the grid counts as 0 and stays usable
        {"=C[0,-1]", 1, 7, 0},
        {"=C[100,0]", 1, 7, 0},
        {"=C[0,2]", 2, 7, 0},
        {"=C$[-1,1]", 1, 7, 0},
        {"=C[2147483647,0]", 1, 7, 0},
        {"=2*C[0,-1]", 1, 7, 0},
        // 11: a cell that holds no number
        {"=C[-3,0]", 1, 11, 0},
        {"=C[-2,0]*2", 1, 11, 0},
        {"=1+C[-2,0]", 2, 11, 0},
        // 10: an operation failed
        {"=1/0", 1, 10, 0},
        {"=1/0+2", 1, 10, 0},
        {"=1E300*1E300", 1, 10, 0},
        {"=1/C[0,-1]", 1, 10, 0},
        // faults of the text
        {"=X[1,1]", 1, 1, 0},
        {"=C", 1, 1, 0},
        {"=C(1,1)", 1, 1, 0},
        {"=Cell[1,1]", 1, 1, 0},
        {"=(1+2", 1, 2, 0},
        {"=(C[0,-1]", 1, 2, 0},
        {"=", 1, 3, 0},
        {"=*2", 1, 3, 0},
        {"=2*", 1, 3, 0},
        {"=--1", 1, 3, 0},
        {"='text'", 1, 3, 0},
        {"=2*'text'", 1, 3, 0},
        {"=1E", 1, 3, 0},
        {"=2E-+1", 1, 3, 0},
        {"=1E999", 1, 3, 0},
        {"=#", 1, 3, 0},
        {"=3 AND 4", 1, 4, 0},
        {"=3 or 4", 1, 4, 0},
        {"=7 MOD 2", 1, 4, 0},
        {"=NOT 1", 1, 4, 0},
        {"=1<2", 1, 4, 0},
        {"=1=1", 1, 4, 0},
        {"=2<>C[-6,0]", 1, 4, 0},
        {"=C[1,1", 1, 5, 0},
        {"=C[0,-1", 1, 5, 0},
        {"=C[1 1]", 1, 5, 0},
        {"=C[,1]", 1, 5, 0},
        {"=C[1,]", 1, 5, 0},
        {"=C[1.5,0]", 1, 5, 0},
        {"=C[99999999999,0]", 1, 5, 0},
        {"1+2", 1, 9, 0},
        {"", 1, 9, 0},
        {"  ", 1, 9, 0},
    };
    for (const TFormulaCase& t : cases) {
        SCOPED_TRACE(t.Formula);
        // A previous value must never show through.
        Parser.Parse(QStringLiteral("=12345"), 11, 1);
        double result = -1;
        const int code = Parser.Parse(QString::fromUtf8(t.Formula), 11, t.Row, result);
        EXPECT_EQ(code, t.Code);
        EXPECT_EQ(Parser.ErrorCode(), t.Code);
        EXPECT_EQ(result, Parser.Result());
        if (t.Code == 0 || t.Code == 7)
            EXPECT_NEAR(result, t.Value, std::fabs(t.Value) * 1e-12 + 1e-15);
        else
            EXPECT_NE(result, 12345);
    }
    // Parentheses nest 64 deep, not deeper (a long text of them never exhausts the program's stack).
    double r = 0;
    EXPECT_EQ(Parser.Parse("=" + QString(64, '(') + "7" + QString(64, ')'), 11, 1, r), 0);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(Parser.Parse("=" + QString(65, '(') + "7" + QString(65, ')'), 11, 1, r), 4);
    EXPECT_EQ(Parser.Parse("=" + QString(100000, '('), 11, 1, r), 4);
    // Where the text went wrong (characters read).
    Parser.Parse("=(1+2", 11, 1);
    EXPECT_EQ(Parser.ErrorPos(), 5);
    Parser.Parse("=(1+2)", 11, 1);
    EXPECT_EQ(Parser.ErrorPos(), 0);
}

// The code given is the first one found, and a formula with a reference
// outside the grid (7) is evaluated to its end with that reference as 0: no
// value is shown that the formula did not compute, and no code comes from
// stopping early (a ")" never reached).
TEST_F(GridFormulasParse, TheFirstCodeFoundIsGivenAndSevenFinishesTheFormula)
{
    struct TCase {
        const char* Formula;
        int Col, Row;
        int Code;
        double Value;  // compared for 0 and 7
    };
    // Column 0 of row 1 holds "x"; row 0 is the header row.
    Grid.SetCells(0, 1, "x");
    const TCase cases[] = {
        // the reference outside the grid counts as 0, the rest is computed
        {"=5+C[0,-1]", 11, 1, 7, 5},
        {"=C[0,-1]+5", 11, 1, 7, 5},
        {"=C[0,-1]*2+5", 11, 1, 7, 5},
        {"=10-C$[99,1]/4", 11, 2, 7, 10},
        {"=(C[-9,0]+1)*2", 5, 1, 7, 2},
        {"=-(C[-9,0]+C[0,-1])+3", 5, 1, 7, 3},
        {"=C[-6,0]-C[-6,-1]", 11, 1, 7, 1000},
        {"=C[-6,0]-C[-6,-1]", 11, 2, 0, 1000},
        // a cell without a number: its own code, not the ")" after it
        {"=(C$[0,1]+1)*2", 11, 1, 11, 0},
        {"=((C$[0,1]))", 11, 2, 11, 0},
        {"=C$[0,1]/0", 11, 1, 11, 0},
        {"=C$[0,1]+(1", 11, 1, 11, 0},
        // 7 gives way to any later code that leaves no usable value
        {"=C[0,-1]+C$[0,1]", 11, 1, 11, 0},
        {"=(C[0,-1]+1)/0", 11, 1, 10, 0},
        {"=(C[0,-1]+1", 11, 1, 2, 0},
        {"=C[0,-1]+X[1,1]", 11, 1, 1, 0},
        {"=C[0,-1] AND 1", 11, 1, 4, 0},
        {"=C[0,-1]<1", 11, 1, 4, 0},
        {"=C[0,-1]+C[0,-1", 11, 1, 5, 0},
        {"=C[0,-1]+'t'", 11, 1, 3, 0},
        // otherwise the first code found stays
        {"=1/0+(2", 11, 1, 10, 0},
        {"=(1/0)+C$[0,1]", 11, 1, 10, 0},
        {"=(1+2*(X[0,0]+4)", 11, 1, 1, 0},
        {"=(2+'t')+C[0,-1]", 11, 1, 3, 0},
        // the normal paths
        {"=(C[-6,0]+1)*2", 11, 1, 0, 2002},
        {"=C$[6,1]*C$[6,2]", 11, 1, 0, -10},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Formula);
        Parser.Parse(QStringLiteral("=12345"), t.Col, t.Row);
        double result = -1;
        const int code = Parser.Parse(QString::fromUtf8(t.Formula), t.Col, t.Row, result);
        EXPECT_EQ(code, t.Code);
        EXPECT_EQ(Parser.ErrorText(code).isEmpty(), code == 0);
        if (t.Code == 0 || t.Code == 7) {
            EXPECT_NEAR(result, t.Value, std::fabs(t.Value) * 1e-12 + 1e-15);
        }
    }
    EXPECT_EQ(Parser.ErrorText(2), "Right Paranthesis missing");
    EXPECT_EQ(Parser.ErrorText(7), "Column out of Range");
    EXPECT_EQ(Parser.ErrorText(11), "Double expected");
}

TEST_F(GridFormulasParse, EveryCodeHasItsText)
{
    const std::pair<int, const char*> texts[] = {
        {0, ""},
        {1, "Wrong Identifier"},
        {2, "Right Paranthesis missing"},
        {3, "Error in Expression"},
        {4, "Operation not possible"},
        {5, "Right Brackets missing"},
        {6, "Data Source not assigned"},
        {7, "Column out of Range"},
        {8, "Row out of Range"},
        {9, "Equal sign missing"},
        {11, "Double expected"},
    };
    for (const auto& [code, text] : texts)
        EXPECT_EQ(Parser.ErrorText(code), QString::fromUtf8(text)) << code;
    // 10 and codes outside the table: the failed operation of the last Parse.
    EXPECT_EQ(Parser.ErrorText(10), "");
    Parser.Parse("=1/0+2", 11, 1);
    EXPECT_EQ(Parser.ErrorText(10), "Divide by 0");
    EXPECT_EQ(Parser.ErrorText(12), "Divide by 0");
    Parser.Parse("=1E300*1E300", 11, 1);
    EXPECT_EQ(Parser.ErrorText(10), "Overflow");
    Parser.Parse("=1", 11, 1);
    EXPECT_EQ(Parser.ErrorText(10), "");
}

TEST_F(GridFormulasParse, WithoutAGridOnlyReferencesFail)
{
    TGridParser p;
    EXPECT_EQ(p.DataSource(), nullptr);
    EXPECT_EQ(p.ErrorCode(), 0);
    double r = 0;
    EXPECT_EQ(p.Parse("=2*(3+4)", 0, 1, r), 0);
    EXPECT_EQ(r, 14);
    EXPECT_EQ(p.Parse("=1+C[0,0]", 0, 1, r), 6);
    EXPECT_EQ(p.ErrorText(6), "Data Source not assigned");
    // The grid as data source; taken away again.
    p.SetDataSource(&Grid);
    EXPECT_EQ(p.Parse("=C$[6,2]", 0, 1, r), 0);
    EXPECT_EQ(r, -4);
    p.SetDataSource(nullptr);
    EXPECT_EQ(p.Parse("=C$[6,2]", 0, 1, r), 6);
}

TEST_F(GridFormulasParse, CellTextsFollowTheDecimalSeparatorOfTheProgram)
{
    Grid.SetCells(6, 1, "2.5 mA");
    double r = 0;
    EXPECT_EQ(Parser.Parse("=C[-5,0]*1000", 11, 1, r), 0);
    EXPECT_DOUBLE_EQ(r, 2.5);
    Grid.SetCells(6, 1, "  -3.5e-2 ");
    EXPECT_EQ(Parser.Parse("=C[-5,0]", 11, 1, r), 0);
    EXPECT_DOUBLE_EQ(r, -0.035);
}

// A cell a formula reads is a number only when it reads as a measured
// value, as for the chart: a value not measured, another formula's error
// text with a digit in it and a text that merely ends in a number give code
// 11; an over-range mark reads as its bound.
TEST_F(GridFormulasParse, OnlyMeasuredValuesAreNumbers)
{
    struct {
        const char* Cell;
        int Code;
        double Value;
    } cases[] = {{"--", 11, 0},         {" -- ", 11, 0},    {"INV", 11, 0},           {"#Divide by 0", 11, 0},
                 {"#ln(0)", 11, 0},     {"#log(0)", 11, 0}, {"S-1", 11, 0},           {"#1:C-101", 11, 0},
                 {"> 20.0 T\u03a9m", 0, 20e12}, {"< 100 pA", 0, 100e-12}, {"0012", 0, 12}, {"0", 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Cell);
        Grid.SetCells(9, 1, QString::fromUtf8(c.Cell));
        double r = -1;
        EXPECT_EQ(Parser.Parse("=C[-2,0]", 11, 1, r), c.Code);
        if (c.Code == 0)
            EXPECT_NEAR(r, c.Value, c.Value * 1e-12);
    }
}

// ---- scanner ------------------------------------------------------------------------------

struct TScanCase {
    const char* Text;
    std::vector<SymbolType> Symbols;  // up to and including eof
    int Error = 0;                    // the scanner's error afterwards
};

TEST(GridFormulasScanner, TextsBecomeTheirSymbols)
{
    const TScanCase cases[] = {
        {"( ) * + , - / ; [ ] =", {LParen, RParen, MulSym, Plus, Comma, Minus, DivSym, Semicolon, LBrackets, RBrackets, Eql, eof}},
        {". .. : := < <= <> > >=", {PointType, TwoPoint, DoublePoint, Becomes, Lss, LEq, NEq, Gtr, GEq, eof}},
        {"1..5", {IntNum, TwoPoint, IntNum, eof}},
        {"1.5 2E3 1.5E-2 7", {ReNum, ReNum, ReNum, IntNum, eof}},
        {"1e5", {IntNum, Ident, eof}},
        {"1E", {ReNum, eof}, TSeqScanner::errMalformedNumber},
        {"'it''s'", {StrConst, StrConst, eof}},
        {"begin End else ELSIF StartSequence endsequence not and or mod", {BeginSym, EndSym, ElseSym, ElsIfSym, StartSeq, EndSeq, NotSym, AndSym, OrSym, ModSym, eof}},
        {"CONST VAR ARRAY IF THEN WHILE DO TO REPEAT UNTIL FOR TIMES", {ConstDecl, VarDecl, ArraySym, IfSym, ThenSym, WhileSym, DoSym, ToSym, RepSym, UntSym, ForSym, Times, eof}},
        {"BOOLEAN REAL INTEGER STRING CASE OF TEXT PARAMETER PROCEDURE PROGRAM FUNCTION", {BoolSym, RealSym, IntSym, StrSym, CaseSym, OfSym, TextType, ParDecl, ProcSym, PrgSym, FuncSym, eof}},
        {"c C$ _x1 Begins", {Ident, Ident, Ident, Ident, eof}},
        {"{ a\n comment } (* more * ) *) 3 (4", {IntNum, LParen, IntNum, eof}},
        {"{ open", {eof}},
        {"'open", {StrConst, eof}, TSeqScanner::errString},
        {"", {eof}},
    };
    for (const TScanCase& t : cases) {
        SCOPED_TRACE(t.Text);
        TSeqScanner s;
        s.SetSource(QString::fromUtf8(t.Text));
        s.Reset();
        std::vector<SymbolType> got;
        do {
            s.GetSym();
            got.push_back(s.sym);
        } while (s.sym != eof && got.size() < t.Symbols.size() + 2);
        EXPECT_EQ(got, t.Symbols);
        EXPECT_EQ(s.ErrorCode, t.Error);
    }
}

TEST(GridFormulasScanner, ValuesNamesAndBoundaries)
{
    TSeqScanner s;
    s.SetSource("c$ 42 2.5E-1 'abc' # $");
    s.Reset();
    s.GetSym();
    EXPECT_EQ(s.sym, Ident);
    EXPECT_EQ(s.GetIdent(s.idPos), "C$");
    s.GetSym();
    EXPECT_EQ(s.sym, IntNum);
    EXPECT_EQ(s.intVal, 42);
    s.GetSym();
    EXPECT_EQ(s.sym, ReNum);
    EXPECT_DOUBLE_EQ(s.reVal, 0.25);
    s.GetSym();
    EXPECT_EQ(s.sym, StrConst);
    EXPECT_EQ(s.sVal, "abc");
    // Any other character is NoSym and stays; "$" keeps the previous symbol.
    s.GetSym();
    EXPECT_EQ(s.sym, NoSym);
    s.GetSym();
    EXPECT_EQ(s.sym, NoSym);

    // A string ends at 79 characters; a name longer than the buffer is cut.
    s.SetSource("'" + QString(80, 'x') + "'");
    s.Reset();
    s.GetSym();
    EXPECT_EQ(s.sym, StrConst);
    EXPECT_EQ(s.sVal.size(), 79);
    EXPECT_EQ(s.ErrorCode, TSeqScanner::errString);
    s.SetSource(QString(TSeqScanner::BufSize, 'A') + " 5");
    s.Reset();
    s.GetSym();
    EXPECT_EQ(s.sym, Ident);
    EXPECT_EQ(s.ErrorCode, TSeqScanner::errBufferFull);
    EXPECT_LT(s.GetIdent(s.idPos).size(), TSeqScanner::BufSize);
    s.GetSym();
    EXPECT_EQ(s.sym, IntNum);
    // Keywords are kept in the buffer, sorted by length and then characters.
    s.Reset();
    EXPECT_EQ(s.lastKey, 33);
    for (int i = 1; i < s.lastKey; ++i)
        EXPECT_LT(s.Diff(s.KeyTab[size_t(i - 1)].Pos, s.KeyTab[size_t(i)].Pos), 0) << i;
    EXPECT_EQ(s.GetIdent(s.KeyTab[0].Pos), "DO");
}

// ---- calculator ---------------------------------------------------------------------------

TEST(GridFormulasCalc, StackMovesUpAndDownAndRemembersLastX)
{
    THPCalc hp;
    for (double v : {1.0, 2.0, 3.0, 4.0, 5.0})
        hp.Push(v);
    EXPECT_EQ(hp.Stack, (std::array<double, 4>{5, 4, 3, 2}));  // 1 is lost
    EXPECT_EQ(hp.Pop(), 5);
    EXPECT_EQ(hp.Stack, (std::array<double, 4>{4, 3, 2, 2}));  // T keeps its value
    hp.ExecOp(hpSub);  // 3 - 4
    EXPECT_EQ(hp.Stack, (std::array<double, 4>{-1, 2, 2, 2}));
    EXPECT_EQ(hp.LastX, 4);
    hp.ExecOp(hpLastX);
    EXPECT_EQ(hp.X(), 4);
    EXPECT_EQ(hp.LastX, 4);
    // A failing operation pushes nothing and says why; the next one clears it.
    hp.Push(0);
    hp.ExecOp(hpDiv);
    EXPECT_EQ(hp.Error(), "Divide by 0");
    EXPECT_EQ(hp.Display(), "Divide by 0");
    EXPECT_EQ(hp.Error(), "");
    hp.ExecOp(hpEnter);
    EXPECT_EQ(hp.Error(), "");
    hp.Clear();
    EXPECT_EQ(hp.Stack, (std::array<double, 4>{0, 0, 0, 0}));
}

TEST(GridFormulasCalc, OperationsBeyondTheFormulas)
{
    struct TCase {
        std::vector<double> Push;
        THPOperation Op;
        std::vector<double> Stack;  // X, Y ... expected afterwards
        const char* Error = "";
    };
    const TCase cases[] = {
        {{10, 2}, hpPwr, {100}},
        {{3}, hpPwr10, {1000}},
        {{4}, hpInv, {0.25}},
        {{1e-13}, hpInv, {}, "Divide by 0"},
        {{30}, hpSin, {0.5}},
        {{0.5}, hpInvSin, {30}},
        {{1}, hpInvTan, {45}},
        {{0}, hpLn, {}, "ln(0)"},
        {{0}, hpLog10, {}, "log(0)"},
        {{100}, hpLog10, {2}},
        {{-1}, hpSqrt, {}, "Invalid floating point operation"},
        {{-2.75}, hpInt, {-2}},
        {{-2.75}, hpFrac, {-0.75}},
        {{1, 2}, hpExc, {1, 2}},
        {{200, 10}, hpPC, {20, 200}},
        {{50, 60}, hpdPC, {20}},
        {{1.5}, hpToHMS, {1.30}},
        {{1.30}, hpToH, {1.5}},
        {{1, 1}, hpToPol, {std::sqrt(2.0), 45}},
        {{90, 2}, hpToRect, {0, 2}},
        {{1e200, 1e200}, hpMul, {}, "Overflow"},
    };
    for (const TCase& t : cases) {
        SCOPED_TRACE(int(t.Op));
        THPCalc hp;
        for (double v : t.Push)
            hp.Push(v);
        hp.ExecOp(t.Op);
        EXPECT_EQ(hp.Error(), QString::fromUtf8(t.Error));
        for (size_t i = 0; i < t.Stack.size(); ++i)
            EXPECT_NEAR(hp.Stack[i], t.Stack[i], 1e-9) << i;
    }
    THPCalc hp;
    hp.ExecOp(hpRandom);
    EXPECT_GE(hp.X(), 0);
    EXPECT_LT(hp.X(), 1);
    hp.TrigMode = hpGrad;
    hp.Push(100);
    hp.ExecOp(hpSin);
    EXPECT_NEAR(hp.X(), 1, 1e-12);
}

TEST(GridFormulasCalc, DisplayFollowsTheMode)
{
    THPCalc hp;
    hp.FixLen = 3;
    hp.Push(2.5);
    EXPECT_EQ(hp.Display(), "2.500");
    hp.Push(1.5e13);
    EXPECT_EQ(hp.Display(), "1.500E+013");
    hp.Mode = hpSci;
    hp.Push(0.25);
    EXPECT_EQ(hp.Display(), "2.500E-001");
    hp.Mode = hpEng;
    hp.Push(12345);
    EXPECT_EQ(hp.Display(), "12.345E3");
}

}  // namespace
}  // namespace GridFormulas
