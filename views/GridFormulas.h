#pragma once
// The cell formula evaluator of the measurement list's formula columns. A
// formula such as =C[-1,0]/C[-2,0] computes one number from other cells of
// the same grid: C[dc,dr] is the cell dc columns and dr rows away from the
// formula's own cell, C$[c,r] the cell in column c, row r. Numbers, "+",
// "-", "*", "/", parentheses and a leading sign make up the rest.
//
// Three classes, all in the namespace GridFormulas (the sequence language
// has a scanner class of the same name): TSeqScanner turns the text into
// symbols, TGridParser parses them by recursive descent and reads the
// referenced cells, THPCalc (a four-level stack calculator) does the
// arithmetic. Widgets-free (QtCore and the grid model only), so the fuzz
// build compiles it in. Main thread only (one parser per list).
//
// Result codes of TGridParser (ErrorCode, ErrorText):
//   0 success; 7 a referenced cell outside the grid (its value counts as 0,
//   the formula is evaluated to its end and the result is usable); 11 a
//   referenced cell holds no number (it counts as 0 and the formula is
//   evaluated on, but the result is not usable: the list shows the error);
//   10 an operation failed
//   (division by zero, overflow); the others are faults of the formula text:
//   1 a name that is no cell reference, 2 ")" missing, 3 an operand missing
//   or malformed (also a text constant or a malformed number), 4 an operator
//   the formulas do not support (relational operators, NOT, AND, OR, MOD) or
//   a formula that needs more than the calculator's four values at a time
//   (such as a*(b+c*(d-e))) or parentheses nested deeper than 64,
//   5 a cell reference broken off before its "]", 6 no grid, 9 "=" missing.
//   Every code but 7 and 11 ends the evaluation. The code given is the first
//   one found, except that a 7 gives way to any later code: so a formula
//   gives 7 only when its whole value was computed, and a code that only
//   follows from stopping (a ")" not reached) is never given.
#include "views/KQMeasListSeams.h"

#include <QString>

#include <array>
#include <cstdint>
#include <random>

class TFStringGridModel;

namespace GridFormulas {

enum SymbolType {
    NoSym, VarDecl, ParDecl, ConstDecl, BeginSym, StartSeq, EndSeq, NotSym, AndSym, MulSym, ModSym, DivSym,
    Plus, Minus, OrSym, NEq, Eql, Gtr, GEq, LEq, Lss, Comma, RParen, LParen, RBrackets, LBrackets, Semicolon,
    Becomes, ReNum, IntNum, StrConst, EndSym, IfSym, ThenSym, ElsIfSym, ElseSym, WhileSym, DoSym, ToSym, RepSym,
    UntSym, Times, DoublePoint, TwoPoint, RealSym, IntSym, BoolSym, StrSym, ArraySym, TextType, CaseSym, OfSym,
    ProcSym, FuncSym, PrgSym, ForSym, PointType, Ident, eof
};

// The formula scanner. Names are kept in a buffer of 16-bit cells (a length
// cell, then the characters); the keyword table points into it, sorted by
// name length and then by character codes.
class TSeqScanner {
public:
    static constexpr int BufSize = 8192;
    static constexpr int MaxKeys = 58;
    // Scanner error codes.
    static constexpr int errMalformedNumber = 30;
    static constexpr int errString = 31;
    static constexpr int errBufferFull = 35;

    TSeqScanner();

    // The text to scan (scanning starts at its beginning after Reset).
    void SetSource(const QString& Text);
    const QString& Source() const { return FSource; }
    // Empties the keyword table and the name buffer, enters the keywords,
    // and starts over: line and column 1, a blank as character, NoSym, no error.
    void Reset();
    // Reads the next symbol into sym (and intVal, reVal, sVal, idPos).
    void GetSym();
    // Reads the next character into ch (-1 at the end of the text).
    void GetCh();
    // The name stored at a buffer position.
    QString GetIdent(int Pos) const;
    // Compares the names at two buffer positions: the length cell first,
    // then the characters; <0, 0 or >0.
    int Diff(int PosA, int PosB) const;
    // Keeps the last identifier in the buffer (the next one goes after it).
    void KeepId();
    // Stores a name at the next free cell (not kept); its position, or -1
    // (error 35) when the buffer is full.
    int AddToBuffer(const QString& Name);
    void Error(int Code);

    SymbolType sym = NoSym;
    int intVal = 0;
    double reVal = 0;
    QString sVal;
    int ch = ' ';      // the current character (UTF-16 unit), -1 at the end
    int prevCh = -2;   // a character to be delivered again by the next read (-2: none)
    bool IsUpcase = true;
    int idPos = 0;     // start of the last identifier
    int id1 = 0;       // next free cell
    int lastKey = 0;   // number of keyword entries
    int ErrorCode = 0;
    int SymError = 0;  // the scanner error of the last symbol (0: none)
    int Line = 1, Colum = 1, NrOfChar = 0, ErrorPos = 0;
    QString ErrorString;
    int lastError = 0;
    bool Quite = false;

    struct TKey {
        int Pos;
        SymbolType Sym;
    };
    std::array<uint16_t, BufSize> buf{};
    std::array<TKey, MaxKeys> KeyTab{};

private:
    void ReadNumber();
    void ReadName();
    void ReadString();
    void SkipComment(bool Parenthesis);
    // The keyword of the name at Pos, or Ident.
    SymbolType FindKey(int Pos) const;
    QString FSource;
    qsizetype FPos = 0;
};

enum THPOperation {
    hpAdd, hpSub, hpMul, hpDiv, hpEnter, hpPwr, hpPwr10, hpInv, hpSin, hpCos, hpTan, hpInvSin, hpInvCos,
    hpInvTan, hpExc, hpLn, hpLog10, hpCHS, hpExp, hpSqr, hpAbs, hpInt, hpFrac, hpSqrt, hpStackDown, hpStackUp,
    hpLastX, hpRandom, hpToRad, hpToDeg, hpPC, hpdPC, hpToPol, hpToRect, hpToHMS, hpToH, hpFact
};
enum THPMode { hpFix, hpSci, hpEng };
enum THPTrigMode { hpDeg, hpRad, hpGrad };

// The four-level stack calculator: Stack[0] is X, 1 Y, 2 Z, 3 T.
class THPCalc {
public:
    THPCalc();
    // X, Y and Z move up one place (T is lost); the value goes into X.
    void Push(double x);
    // Returns X; Y, Z and T move down one place (T keeps its value).
    double Pop();
    double X() const { return Stack[0]; }
    // All four levels 0.
    void Clear() { Stack = {0, 0, 0, 0}; }
    // One operation. A failing one sets Error and pushes nothing.
    void ExecOp(THPOperation Op);
    // The error text of the last operation; empty when it succeeded.
    const QString& Error() const { return FError; }
    // X as text in the display mode (or the pending error text, then cleared).
    QString Display();

    std::array<double, 4> Stack{};
    std::array<double, 10> Reg{};
    double LastX = 0;
    THPMode Mode = hpFix;
    THPTrigMode TrigMode = hpDeg;
    int FixLen = 9;
    bool Input = true;

private:
    // Pushes a result unless it is no finite number (then the error).
    bool PushResult(double r);
    double ToRadians(double x) const;
    double FromRadians(double x) const;
    QString FError;
    std::mt19937_64 FRandom;
};

class TGridParser : public IKQGridParser {
public:
    TGridParser();

    // The grid the formulas refer to (not owned; nullptr: none).
    void SetDataSource(TFStringGridModel* Grid) override { FDataSource = Grid; }
    TFStringGridModel* DataSource() const { return FDataSource; }
    // Evaluates the formula for the cell (Col, Row) of the data source.
    void Parse(const QString& Text, int Col, int Row);
    int Parse(const QString& Formula, int Col, int Row, double& Result) override;
    // X of the calculator after the last Parse.
    double Result() const { return HP.X(); }
    int ErrorCode() const { return FErrorCode; }
    // The character position in the formula text where the code was set (0: none).
    int ErrorPos() const { return FErrorPos; }
    // The text of a code; for 10 (and codes outside the table) the error
    // text of the operation that failed in the last Parse.
    QString ErrorText(int Code) const override;
    int FracLen = 3;  // kept, not used
    // The deepest parentheses a formula may have.
    static constexpr int MaxNesting = 64;

    TSeqScanner Scanner;
    THPCalc HP;

private:
    void Expression();
    void SimpleExpression();
    void Term();
    void Factor();
    void ReadCellRef();
    // Reads an optional sign and an integer; false when there is none.
    bool SignedInteger(int64_t& Value);
    void Exec(THPOperation Op);
    // Pushes a number or cell value; code 4 when the stack is full.
    bool PushOperand(double Value);
    void SetCode(int Code);

    TFStringGridModel* FDataSource = nullptr;
    int FErrorCode = 0;
    int FErrorPos = 0;
    bool FStopped = false;  // a code that ends the evaluation was set
    int FCol = 0, FRow = 0;
    int FDepth = 0;  // values on the calculator's stack still to be used
    int FNesting = 0;  // open parentheses
    QString FCalcError;
};

}  // namespace GridFormulas
